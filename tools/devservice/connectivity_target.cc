/*
 * Runs a plain and a TLS httplib server on loopback that answer one path with 204 and add to a
 * shared counter. Start makes a new authority and server identity, registers the handler on both
 * servers, then lets Serve bind each one, start its thread and wait until it runs. An error on the
 * way drops the half-built target, and ~Servers stops a server that is already running.
 */
#include "devservice/connectivity_target.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "base/strcat.h"
#include "devservice/certificates.h"

namespace vx::devservice {
namespace {

constexpr std::chrono::seconds kStartTimeout{10};

// Binds `server` to 127.0.0.1:`port` (0: any), serves it on `thread` and
// waits until it listens; the port in use comes back.
Result<std::uint16_t> Serve(httplib::Server& server, std::uint16_t port, std::jthread& thread) {
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(1);
  // Both branches reduce to the bound port or -1, so one check covers them.
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return MakeError(StrCat("connectivity target: cannot bind 127.0.0.1:", port));
  httplib::Server* s = &server;
  thread = std::jthread([s] { s->listen_after_bind(); });
  const auto until = std::chrono::steady_clock::now() + kStartTimeout;
  // ~Servers skips a server that is not running, so coming back before this point could leave its
  // thread without a stop.
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > until) {
      return MakeError("connectivity target: server did not start listening");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<std::uint16_t>(bound);
}

}  // namespace

// Members are destroyed in reverse order: the threads are joined first, and the servers they use
// are freed after that.
struct ConnectivityTarget::Servers {
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> https;
  std::jthread http_thread;
  std::jthread https_thread;

  // A jthread's stop request does not reach listen_after_bind, so the servers are stopped here;
  // otherwise the joins that follow would wait forever.
  ~Servers() {
    for (httplib::Server* s : {http.get(), static_cast<httplib::Server*>(https.get())}) {
      if (s != nullptr && s->is_running()) s->stop();
    }
  }
};

ConnectivityTarget::ConnectivityTarget()
    : servers_(std::make_unique<Servers>()), answered_(std::make_shared<std::atomic<int>>(0)) {}

// Defined here because unique_ptr needs the complete Servers type to delete it.
ConnectivityTarget::~ConnectivityTarget() = default;

Result<std::unique_ptr<ConnectivityTarget>> ConnectivityTarget::Start(
    const ConnectivityTargetOptions& options) {
  std::unique_ptr<ConnectivityTarget> t(new ConnectivityTarget());
  auto ca = TestCertificateAuthority::Make("vx test connectivity CA");
  if (!ca) return ca.error();
  auto identity = ca->IssueServer(options.names, {});
  if (!identity) return identity.error();
  t->ca_pem_ = ca->certificate_pem();
  Servers& s = *t->servers_;
  s.http = std::make_unique<httplib::Server>();
  // The callback keeps its own copy of the identity. When UseIdentity returns false, the server is
  // left invalid and the check below reports it.
  s.https = std::make_unique<httplib::SSLServer>(
      [id = *identity](SSL_CTX& ctx) { return UseIdentity(ctx, id); });
  if (!s.https->is_valid()) return MakeError("connectivity target: TLS set-up failed");
  for (httplib::Server* server : {s.http.get(), static_cast<httplib::Server*>(s.https.get())}) {
    // Handlers run on httplib's worker threads, hence the atomic; the shared pointer keeps the
    // counter alive for as long as a handler exists.
    server->Get(kConnectivityPath,
                [answered = t->answered_](const httplib::Request&, httplib::Response& res) {
                  answered->fetch_add(1);
                  res.status = 204;
                });
  }
  auto http = Serve(*s.http, options.http_port, s.http_thread);
  if (!http) return http.error();
  t->http_port_ = *http;
  auto https = Serve(*s.https, options.https_port, s.https_thread);
  if (!https) return https.error();
  t->https_port_ = *https;
  return t;
}

}  // namespace vx::devservice
