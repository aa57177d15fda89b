/*
 * Runs an httplib server on loopback that records each request and answers from per-path queues
 * and defaults. Service::Start makes the model, has Impl bind and listen on its own thread, then
 * installs the default routes. Worker threads enter Handle, which records the request and picks a
 * Responder under `mu`, runs it unlocked, and turns its ScriptedAnswer into a response or a cut
 * connection. The same mutex guards the stop flag, and one condition variable wakes both callers
 * waiting for requests and answers waiting out a delay.
 */
#include "devservice/service.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/strcat.h"
#include "base/text.h"
#include "devservice/certificates.h"
#include "devservice/connection_end.h"
#include "devservice/envelope.h"
#include "devservice/form.h"
#include "devservice/log_routes.h"
#include "devservice/route_script.h"
#include "devservice/service_model.h"

namespace vx::devservice {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr std::size_t kEndlessChunkBytes = 64 * 1024;
// Enough that a delayed answer never holds up others.
constexpr std::size_t kWorkerThreads = 32;

// A plain server, or a TLS one with the certificate `tls` asks for; the CA
// a client should trust goes to `ca_pem`.
Result<std::unique_ptr<httplib::Server>> MakeServer(ServiceTls tls, std::string* ca_pem) {
  // Without TLS `ca_pem` is left untouched, so it stays empty.
  if (tls == ServiceTls::kOff) return std::make_unique<httplib::Server>();
  Result<TestCertificateAuthority> ca = TestCertificateAuthority::Make("vx test service CA");
  if (!ca) return ca.error();
  *ca_pem = ca->certificate_pem();
  // Starts as an error only to have a value; each case below overwrites it.
  Result<PemIdentity> identity = MakeError("no identity");
  switch (tls) {
    case ServiceTls::kWrongHostName:
      identity = ca->IssueServer({"wrong-host.invalid"}, {});
      break;
    case ServiceTls::kUnknownAuthority: {
      // The names are right but the signer is a second authority, while `ca_pem` already holds the
      // first one's certificate, so verification fails on the chain alone.
      Result<TestCertificateAuthority> other = TestCertificateAuthority::Make("vx unknown test CA");
      if (!other) return other.error();
      identity = other->IssueServer({"localhost"}, {"127.0.0.1"});
      break;
    }
    default:
      identity = ca->IssueServer({"localhost"}, {"127.0.0.1"});
      break;
  }
  if (!identity) return identity.error();
  // The callback runs inside the constructor. If it returns false the server is not valid, which
  // Start finds through is_valid().
  return std::unique_ptr<httplib::Server>(std::make_unique<httplib::SSLServer>(
      [id = *identity](SSL_CTX& ctx) { return UseIdentity(ctx, id); }));
}

// Hands out a fresh copy per call, because a default serves many requests and Handle may change
// the answer it gets.
Responder Always(ScriptedAnswer answer) {
  return [answer = std::move(answer)](const RecordedRequest&) { return answer; };
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFoldAscii(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::FormValue(std::string_view name) const {
  for (const auto& [n, v] : form) {
    if (n == name) return v;
  }
  return std::nullopt;
}

ScriptedAnswer ScriptedAnswer::Status(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "text/plain; charset=utf-8";
  return a;
}

ScriptedAnswer ScriptedAnswer::Json(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer ScriptedAnswer::Redirect(int status, std::string location) {
  ScriptedAnswer a = Status(status);
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

// Only `end` matters here: Handle returns before it looks at the status, headers or body.
ScriptedAnswer ScriptedAnswer::CloseConnection() {
  ScriptedAnswer a;
  a.end = ConnectionEnd::kClose;
  return a;
}

ScriptedAnswer ScriptedAnswer::ResetConnection() {
  ScriptedAnswer a;
  a.end = ConnectionEnd::kReset;
  return a;
}

ScriptedAnswer ScriptedAnswer::Endless() {
  ScriptedAnswer a;
  a.endless_body = true;
  a.content_type = "application/octet-stream";
  return a;
}

// Callable on temporaries only, to chain onto the factories above. The result refers to that
// temporary, so it must be used or moved from within the same expression.
ScriptedAnswer&& ScriptedAnswer::WithHeader(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

ScriptedAnswer&& ScriptedAnswer::WithDelay(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

// The fields above `mu` are written while Service::Start runs and only read afterwards, so they
// need no lock. `requests`, `queues`, `defaults` and `stopping_` are touched only with `mu` held.
class Service::Impl {
 public:
  Error Start(const ServiceOptions& options);
  void Stop();
  void Handle(const httplib::Request& req, httplib::Response& res);

  // Takes `mu`, which is not recursive, so it must not be called with the lock held.
  bool stopping() const {
    std::lock_guard lk(mu);
    return stopping_;
  }

  int port = 0;
  std::string base_url;
  std::string ca_pem;
  std::string key;
  std::shared_ptr<ServiceModel> model;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // a request arrived, or stopping
  std::vector<RecordedRequest> requests;
  // A drained queue stays in the map as an empty deque, hence the empty() check in Handle.
  std::map<std::string, std::deque<Responder>, std::less<>> queues;
  std::map<std::string, Responder, std::less<>> defaults;

 private:
  bool stopping_ = false;  // guarded by mu
  std::unique_ptr<httplib::Server> server_;
  // Declared after server_, so it is destroyed, and joined, while the server it runs still exists.
  std::jthread thread_;
};

Error Service::Impl::Start(const ServiceOptions& options) {
  // A client hanging up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);

  Result<std::unique_ptr<httplib::Server>> made = MakeServer(options.tls, &ca_pem);
  if (!made) return made.error();
  server_ = std::move(*made);
  if (!server_->is_valid()) return MakeError("dev service: server set-up failed");

  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Small answers go out at once, not after the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // Idle connections must not pin workers, nor delay the stop for long.
  server_->set_keep_alive_max_count(100);
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(2, 0);
  const httplib::Server::Handler handler = [this](const httplib::Request& req,
                                                  httplib::Response& res) { Handle(req, res); };
  // One catch-all route per method: the script, not the router, decides.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  int listen_fd = -1;
  // Captures the listening descriptor during the bind, for the second listen() below. Setting a
  // hook replaces httplib's own, so the default options are applied by hand.
  server_->set_socket_options([&listen_fd](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd = sock;
  });
  if (options.port == 0) {
    port = server_->bind_to_any_port("127.0.0.1");
  } else {
    // Brings a fixed port to the form bind_to_any_port uses, a positive port or -1, so one check
    // covers both.
    port = server_->bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (port <= 0) return MakeError("dev service: cannot bind 127.0.0.1");
  // httplib listens with a backlog of 5: a burst of clients would see
  // SYNs dropped and retried a second later. Listening again widens it.
  if (listen_fd >= 0) ::listen(listen_fd, SOMAXCONN);
  // The hook refers to a local variable of this function and must be gone before Start returns.
  server_->set_socket_options(httplib::default_socket_options);
  base_url = StrCat(options.tls == ServiceTls::kOff ? "http" : "https", "://127.0.0.1:", port);
  httplib::Server* server = server_.get();
  thread_ = std::jthread([server] { server->listen_after_bind(); });
  // stop() before the loop runs would be lost: wait until it listens.
  const auto until = std::chrono::steady_clock::now() + kStartTimeout;
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > until) {
      return MakeError("dev service: server did not start listening");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// The order matters. The flag is set under `mu` so that no waiter misses the wake-up, and delayed
// answers are woken before the join, which otherwise would wait until their delays ran out. After
// a Start that failed early, a missing server or thread is skipped.
void Service::Impl::Stop() {
  {
    std::lock_guard lk(mu);
    stopping_ = true;
  }
  cv.notify_all();
  if (server_ && server_->is_running()) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void Service::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.target = req.target;
  // "/a?x=1" gives "x=1"; a target without '?' leaves the query empty.
  if (size_t q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
  rec.headers.assign(req.headers.begin(), req.headers.end());
  rec.body = req.body;
  rec.arrived = std::chrono::steady_clock::now();
  std::optional<std::string> envelope;
  // A prefix test, so a trailing "; charset=utf-8" still counts as a form.
  if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    rec.form = ParseForm(req.body);
    envelope = rec.FormValue("data");
  } else {
    // Any other content type is tried as JSON. An empty or malformed body parses to a discarded
    // value and simply has no envelope.
    const nlohmann::json doc = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object() && doc.contains("data") && doc["data"].is_string()) {
      envelope = doc["data"].get<std::string>();
    }
  }
  if (envelope) {
    if (Result<std::string> plain = OpenEnvelope(key, *envelope)) rec.plaintext = std::move(*plain);
  }

  Responder responder;
  {
    // Recording and choosing share one lock, so the order of the recorded requests to a path is
    // also the order in which they take its queued answers.
    std::lock_guard lk(mu);
    requests.push_back(rec);
    if (auto q = queues.find(rec.path); q != queues.end() && !q->second.empty()) {
      // A queued responder is used once and moved out; the default below is copied, since other
      // requests may be running it.
      responder = std::move(q->second.front());
      q->second.pop_front();
    } else if (auto d = defaults.find(rec.path); d != defaults.end()) {
      responder = d->second;
    }
  }
  // Announced before the answer is computed, so WaitForRequests sees a request whose answer is
  // still delayed.
  cv.notify_all();

  // Runs without `mu`, so a responder may itself call members such as Requests or Enqueue without
  // deadlock.
  ScriptedAnswer answer =
      responder ? responder(rec) : ScriptedAnswer::Status(404, "404 page not found\n");
  if (answer.delay.count() > 0) {
    std::unique_lock lk(mu);
    // Arriving requests notify the same variable, but the predicate ignores them. True means the
    // service is stopping; false means the delay has fully passed and the answer goes out.
    if (cv.wait_for(lk, answer.delay, [&] { return stopping_; })) {
      answer.end = ConnectionEnd::kClose;
    }
  }
  if (answer.end != ConnectionEnd::kAnswer) {
    EndConnection(req.local_port, req.remote_port, answer.end == ConnectionEnd::kReset);
    res.status = 500;
    return;
  }

  res.status = answer.status;
  // set_header adds rather than replaces, so a name listed twice is sent twice.
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.endless_body) {
    res.set_chunked_content_provider(answer.content_type, [this](size_t, httplib::DataSink& sink) {
      static const std::string chunk(kEndlessChunkBytes, 'x');
      // Checked before each chunk: a client that keeps reading would otherwise hold this worker,
      // and with it Stop, for ever. A failed write ends the stream in the same way.
      if (stopping()) return false;
      return sink.write(chunk.data(), chunk.size());
    });
  } else if (!answer.body.empty()) {
    res.set_content(answer.body, answer.content_type);
  }
}

Result<std::unique_ptr<Service>> Service::Start(ServiceOptions options) {
  auto impl = std::make_unique<Impl>();
  // The key may be moved out because Impl::Start reads only `tls` and `port` from the options.
  impl->key = options.envelope_key.empty() ? std::string(BuiltInEnvelopeKey())
                                           : std::move(options.envelope_key);
  if (impl->key.size() != 32) {
    return MakeError(StrCat("dev service: envelope key is ", impl->key.size(), " bytes, want 32"));
  }
  impl->model = std::make_shared<ServiceModel>(impl->key);
  // A failed start may already have launched the thread, so it is shut down before Impl is
  // destroyed.
  if (Error err = impl->Start(options)) {
    impl->Stop();
    return err;
  }
  std::unique_ptr<Service> service(new Service(std::move(impl)));
  HostLogRoutes(*service);
  HostModelRoutes(*service, service->impl_->model);
  return service;
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops before impl_ goes away, because running handlers use Impl through a bare pointer.
Service::~Service() { impl_->Stop(); }

int Service::port() const { return impl_->port; }
const std::string& Service::base_url() const { return impl_->base_url; }
const std::string& Service::ca_pem() const { return impl_->ca_pem; }
const std::string& Service::envelope_key() const { return impl_->key; }
ServiceModel& Service::model() { return *impl_->model; }

void Service::Script(const std::string& path, RouteScript script) {
  Enqueue(path, ScriptedRoute(impl_->model, path, std::move(script)));
}

std::string Service::Url(std::string_view path_and_query) const {
  return StrCat(impl_->base_url, path_and_query);
}

void Service::Enqueue(const std::string& path, ScriptedAnswer answer) {
  Enqueue(path, Always(std::move(answer)));
}

void Service::Enqueue(const std::string& path, Responder responder) {
  std::lock_guard lk(impl_->mu);
  impl_->queues[path].push_back(std::move(responder));
}

void Service::SetDefault(const std::string& path, ScriptedAnswer answer) {
  SetDefault(path, Always(std::move(answer)));
}

// A request already being answered keeps its own copy of the old default.
void Service::SetDefault(const std::string& path, Responder responder) {
  std::lock_guard lk(impl_->mu);
  impl_->defaults[path] = std::move(responder);
}

// Returns a copy, since workers may append to the record while the caller reads it.
std::vector<RecordedRequest> Service::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> Service::RequestsTo(std::string_view path) const {
  std::lock_guard lk(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t Service::RequestCount() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests.size();
}

// Counts all requests since the start, not since the call: with two recorded, waiting for 2
// returns at once, and waiting for one more means passing 3.
bool Service::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->requests.size() >= n; });
}

}  // namespace vx::devservice
