/*
 * Runs a TLS client session over another Stream by giving OpenSSL a custom BIO that reads from and
 * writes to it. StartTls builds a context with the trusted roots, hands it and the inner stream to
 * a TlsStream, and returns that stream only after the handshake has verified the server. From then
 * on plain bytes pass through SSL_read and SSL_write, and the records travel through the BIO
 * callbacks to the inner stream. SetNonBlocking keeps the base class's refusal, so the inner
 * stream is expected to wait.
 */
#include "proxyengine/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "base/strcat.h"
#include "win/wincrypt.h"

namespace vx::proxyengine {
namespace {

// The inner stream as an OpenSSL BIO.
BIO_METHOD* StreamMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vx stream");
    BIO_meth_set_write(method, [](BIO* b, const char* data, int len) -> int {
      auto* s = static_cast<Stream*>(BIO_get_data(b));
      // Stream::Write sends all or fails, so success is the full length. The inner error itself is
      // dropped; OpenSSL learns only of the failure.
      if (s->Write(std::span<const char>(data, static_cast<std::size_t>(len)))) return -1;
      return len;
    });
    BIO_meth_set_read(method, [](BIO* b, char* data, int len) -> int {
      auto* s = static_cast<Stream*>(BIO_get_data(b));
      auto n = s->Read(std::span<char>(data, static_cast<std::size_t>(len)));
      if (!n) return -1;
      // 0, the inner stream's end, passes through and tells OpenSSL the connection is over.
      return static_cast<int>(*n);
    });
    // The handshake flushes its BIO and takes 0 as a failure, so flush must answer 1 although
    // nothing is buffered here.
    BIO_meth_set_ctrl(
        method, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
    BIO_meth_set_create(method, [](BIO* b) -> int {
      // OpenSSL refuses to read or write a BIO that is not marked as initialised.
      BIO_set_init(b, 1);
      return 1;
    });
    return method;
  }();
  return m;
}

std::string OpenSslText() {
  unsigned long e = ERR_get_error();
  // Entries left in the thread's error queue would be blamed on a later call, and SSL_get_error
  // looks at the queue too.
  ERR_clear_error();
  if (e == 0) return "connection closed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

class TlsStream final : public Stream {
 public:
  // Takes over the caller's reference to the context; SSL_new adds one of its own.
  TlsStream(std::unique_ptr<Stream> inner, SSL_CTX* ctx) : inner_(std::move(inner)), ctx_(ctx) {
    ssl_ = SSL_new(ctx_);
    BIO* bio = BIO_new(StreamMethod());
    BIO_set_data(bio, inner_.get());
    // Passing one BIO for both directions hands over its single reference, so SSL_free releases it
    // as well.
    SSL_set_bio(ssl_, bio, bio);
  }
  ~TlsStream() override {
    // The BIO holds a bare pointer to the inner stream, which is still alive here because members
    // are destroyed after this body.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  Error Handshake(const std::string& host) {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    // Without this only the certificate chain would be checked, not whether it was issued for this
    // host. The call above merely tells the server which name is wanted.
    SSL_set1_host(ssl_, host.c_str());
    if (SSL_connect(ssl_) != 1) {
      // A rejected certificate has its own verdict, which says more than the queue's general
      // handshake error.
      long verify = SSL_get_verify_result(ssl_);
      std::string cause = verify != X509_V_OK
                              ? StrCat("x509: ", X509_verify_cert_error_string(verify))
                              : OpenSslText();
      return MakeError("tls", StrCat("tls handshake: ", cause));
    }
    return {};
  }

  Result<std::size_t> Read(std::span<char> buf) override {
    std::lock_guard lock(mu_);
    int n = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
    if (n > 0) return static_cast<std::size_t>(n);
    // Only the peer's TLS closing message counts as a proper end. A connection that just stops is
    // an error, since the data may have been cut short.
    if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    return MakeError(StrCat("tls read: ", OpenSslText()));
  }
  Error Write(std::span<const char> data) override {
    std::lock_guard lock(mu_);
    // SSL_write is not defined for zero bytes.
    if (data.empty()) return {};
    if (SSL_write(ssl_, data.data(), static_cast<int>(data.size())) <= 0) {
      return MakeError(StrCat("tls write: ", OpenSslText()));
    }
    return {};
  }
  void CloseWrite() override { inner_->CloseWrite(); }
  // Takes no lock, because a Read waiting for the peer holds mu_; the aborted inner read fails and
  // lets it go.
  void Abort() override { inner_->Abort(); }

 private:
  std::unique_ptr<Stream> inner_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  std::mutex mu_;  // one SSL object: reads and writes take turns
};

// The host's roots plus the machine's ROOT store.
SSL_CTX* NewContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Makes the handshake fail on a bad certificate; a client context would otherwise carry on.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  auto store = win::CertOpenSystemStoreW("ROOT");
  if (store.ok()) {
    auto certs = win::CertEnumCertificatesInStore(store.value);
    for (const win::CERT_CONTEXT& c : certs.value) {
      const unsigned char* p = c.encoded.data();
      // A certificate OpenSSL cannot decode is skipped, and the others are still added.
      if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.encoded.size()))) {
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), x);
        // The store holds its own reference, so this one must be given back.
        X509_free(x);
      }
    }
    win::CertCloseStore(store.value);
  }
  return ctx;
}

}  // namespace

Result<std::unique_ptr<Stream>> StartTls(std::unique_ptr<Stream> inner, const std::string& host) {
  auto tls = std::make_unique<TlsStream>(std::move(inner), NewContext());
  // The inner stream now belongs to the TlsStream, so a failed handshake destroys both and the
  // caller cannot go on in plain text.
  if (Error err = tls->Handshake(host)) return err;
  return std::unique_ptr<Stream>(std::move(tls));
}

}  // namespace vx::proxyengine
