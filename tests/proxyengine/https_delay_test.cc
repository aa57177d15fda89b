// Delay tests of HTTPS targets verify the server against the machine's
// trusted roots and the URL's name: the tests' CA, trusted on the machine,
// passes for the right name and fails the handshake for another.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>

#include <thread>

#include "devservice/certificates.h"
#include "proxyengine/delay_test.h"
#include "proxyengine/engine_machine.h"
#include "support/loopback_http.h"
#include "support/sim_machine.h"
#include "win/sim/certificates/certificates_testing.h"

namespace vx::proxyengine {
namespace {

// The BIO reads the string's own memory without copying it, so `pem` must outlive the call. The
// caller owns the result and releases it with X509_free; text that does not parse gives null.
X509* Certificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return x;
}

EVP_PKEY* Key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return k;
}

// The server answers on loopback and stands in for two outside names. `thread_` is declared after
// `server_`, so it is destroyed, and joined, while the server still exists; swapping the two would
// let the thread outlive the server it runs.
class HttpsDelayTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    auto ca = devservice::TestCertificateAuthority::Make("vx test CA");
    ASSERT_TRUE(ca.ok()) << ca.error().text();
    auto identity = ca->IssueServer({"connectivity.example"}, {});
    ASSERT_TRUE(identity.ok()) << identity.error().text();
    X509* cert = Certificate(identity->certificate_pem);
    EVP_PKEY* key = Key(identity->private_key_pem);
    server_ = std::make_unique<httplib::SSLServer>(cert, key);
    // The server's TLS context keeps its own references, so these can be let go at once.
    X509_free(cert);
    EVP_PKEY_free(key);
    server_->Get("/generate_204",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const int port = vx::testing::ServeOnLoopback(*server_, thread_);
    ASSERT_GT(port, 0);
    testing::MakeLaptopMachine();
    testing::DeclareOutsideTcp("192.0.2.43", 443, static_cast<std::uint16_t>(port),
                               "connectivity.example");
    // Both names lead to the same server, whose certificate names connectivity.example alone. A
    // connection to other.example therefore gets as far as the handshake and fails on the name.
    testing::DeclareOutsideTcp("192.0.2.44", 443, static_cast<std::uint16_t>(port),
                               "other.example");
    ca_pem_ = ca->certificate_pem();
  }
  // Stopping comes before the members are destroyed; otherwise joining `thread_` would wait on a
  // server still listening.
  void TearDown() override { server_->stop(); }

  std::unique_ptr<httplib::SSLServer> server_;
  std::jthread thread_;
  std::string ca_pem_;
  DirectOutbound direct_{"direct"};
};

TEST_F(HttpsDelayTest, VerifiesAgainstTheMachinesRootsAndTheName) {
  // This has to run before the CA is trusted: the name is right here, so the unknown root is what
  // fails it.
  DelayResult untrusted =
      MeasureDelay(direct_, "https://connectivity.example/generate_204", std::chrono::seconds(5));
  EXPECT_TRUE(untrusted.error.text().starts_with("tls handshake: x509: "))
      << untrusted.error.text();

  ASSERT_EQ(win::sim::TrustRootCertificate(ca_pem_), 0u);
  DelayResult ok =
      MeasureDelay(direct_, "https://connectivity.example/generate_204", std::chrono::seconds(5));
  EXPECT_FALSE(ok.error) << ok.error.text();
  EXPECT_GE(ok.delay_ms, 1);

  // The CA is trusted by now, so this failure comes from the name. The prefix is the same as for
  // an unknown root, which is why the passing case stands between the two.
  DelayResult wrong_name =
      MeasureDelay(direct_, "https://other.example/generate_204", std::chrono::seconds(5));
  EXPECT_TRUE(wrong_name.error.text().starts_with("tls handshake: x509: "))
      << wrong_name.error.text();
}

}  // namespace
}  // namespace vx::proxyengine
