#include <gtest/gtest.h>

#include "base/strcat.h"
#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

TEST(TlsTest, ServiceSignedByTheTrustedAuthorityAnswers) {
  auto service = StartServiceOrFail({.tls = FakeServiceTls::kTrusted});
  ASSERT_NE(service, nullptr);
  service->Enqueue("/config/engine", ScriptedAnswer::Json(200, "{}"));
  HttpClient client({.extra_ca_pem = service->ca_pem()});
  for (const std::string& url :
       {service->Url("/config/engine"), StrCat("https://localhost:", service->port(), "/x")}) {
    auto res = client.Do(Context(), {.method = "POST", .url = url});
    ASSERT_TRUE(res.ok()) << url << ": " << res.error().text();
  }
  EXPECT_EQ(service->RequestCount(), 2u);
}

TEST(TlsTest, CertificateFailuresAreToldApart) {
  struct Case {
    const char* name;
    FakeServiceTls tls;
    bool trust_service_ca;
  };
  for (const Case& c : {Case{"unknown authority", FakeServiceTls::kUnknownAuthority, true},
                        Case{"wrong host name", FakeServiceTls::kWrongHostName, true},
                        Case{"private CA not trusted", FakeServiceTls::kTrusted, false}}) {
    SCOPED_TRACE(c.name);
    auto service = StartServiceOrFail({.tls = c.tls});
    ASSERT_NE(service, nullptr);
    HttpClient client({.extra_ca_pem = c.trust_service_ca ? service->ca_pem() : ""});

    auto res = client.Do(Context(), {.method = "POST", .url = service->Url("/config/engine")});
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().code(), kHttpTlsCertificate) << res.error().text();
    EXPECT_NE(As<TransferFailure>(res.error()), nullptr);
    EXPECT_EQ(service->RequestCount(), 0u);
  }
}

TEST(TlsTest, HandshakeWithAPlainServerIsTlsNotCertificate) {
  auto service = StartServiceOrFail();
  ASSERT_NE(service, nullptr);
  auto res =
      HttpClient().Do(Context(), {.url = StrCat("https://127.0.0.1:", service->port(), "/")});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().code(), kHttpTls) << res.error().text();
}

}  // namespace
}  // namespace vx::net
