// The development service: a real local HTTP(S) service that answers as
// the service's API does, for tests and for running the programs here.
// cpp-httplib on 127.0.0.1 with an ephemeral port.
//
//   auto service = devservice::Service::Start();
//   ASSERT_TRUE(service.ok()) << service.error().text();
//   devservice::Service& svc = **service;
//   svc.Enqueue("/log/engine", ScriptedAnswer::Status(503));   // first call
//   svc.Enqueue("/log/engine", ScriptedAnswer::Json(200, R"({"ok":true})"));
//   svc.Script(kConfigEnginePath, {.status = 503});            // a route's own answer, altered
//   ... post to svc.Url("/log/engine") ...
//   ASSERT_TRUE(svc.WaitForRequests(2, std::chrono::seconds(5)));
//   EXPECT_EQ(svc.Requests()[1].Header("X-Engine-Telemetry-Token"), "t");
//
// Answers: each path has a queue of answers, taken in order; once it is
// empty the path's default answer serves every further request; a path
// with neither answers 404. The service's own routes (log_routes.h,
// service_model.h) come with their defaults already set; a test overrides
// them with SetDefault, or alters one answer of a route with Script.
// Matching is by path alone, whatever the method.
//
// Every request is recorded, unknown paths and answers that close the
// connection included, in arrival order, with its form fields and the
// deciphered "data" envelope when it carried one.
//
// Threads: every member may be called from any thread while the service
// runs. The destructor wakes answers still waiting out a delay (their
// connection is closed without an answer), stops the server and joins its
// thread. Starting one sets SIGPIPE to be ignored in the process, so that
// a client hanging up never kills the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vx::devservice {

class ServiceModel;
struct RouteScript;

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string query;   // as sent, without the '?'
  std::string target;  // the request line's target, as sent
  // As httplib parses them: sorted by name, repeated ones kept, fields
  // with an empty value dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A form body's fields in order, decoded ("application/x-www-form-
  // urlencoded" bodies only).
  std::vector<std::pair<std::string, std::string>> form;
  // The "data" envelope of the body (a form field or a JSON object's key),
  // deciphered with the service's key; nullopt when there is none or it
  // does not open.
  std::optional<std::string> plaintext;
  std::chrono::steady_clock::time_point arrived;

  // The first value of `name` (ASCII case-insensitive); nullopt if absent.
  std::optional<std::string> Header(std::string_view name) const;
  // The first form field `name` (exact); nullopt if absent.
  std::optional<std::string> FormValue(std::string_view name) const;
};

// How an answer ends its connection.
enum class ConnectionEnd {
  kAnswer,  // the answer is sent
  kClose,   // closed without a byte of answer (the client reads end of stream)
  kReset,   // reset without a byte of answer (the client reads a reset)
};

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  // Waited out before answering (the request is recorded at once); cut
  // short, with the connection closed, when the service stops.
  std::chrono::milliseconds delay{0};
  ConnectionEnd end = ConnectionEnd::kAnswer;
  // Stream a body of 'x' without end (chunked) until the client hangs up.
  bool endless_body = false;

  static ScriptedAnswer Status(int status, std::string body = {});
  static ScriptedAnswer Json(int status, std::string body);
  // A redirect with its Location; following it would reach `location`.
  static ScriptedAnswer Redirect(int status, std::string location);
  static ScriptedAnswer CloseConnection();
  static ScriptedAnswer ResetConnection();
  static ScriptedAnswer Endless();
  ScriptedAnswer&& WithHeader(std::string name, std::string value) &&;
  ScriptedAnswer&& WithDelay(std::chrono::milliseconds d) &&;
};

// Computes an answer from the request (an acknowledgement that counts
// what was sent, for instance). Runs on the server's worker thread.
using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

enum class ServiceTls {
  kOff,
  // A certificate for 127.0.0.1 and localhost from the CA of ca_pem().
  kTrusted,
  // Same CA, but the certificate names another host only.
  kWrongHostName,
  // Right names, signed by a CA the client is never told about.
  kUnknownAuthority,
};

struct ServiceOptions {
  ServiceTls tls = ServiceTls::kOff;
  // The envelope key (32 bytes); empty means the build's setting, the one
  // the programs use.
  std::string envelope_key;
  // 0 for any free port.
  int port = 0;
};

class Service {
 public:
  static Result<std::unique_ptr<Service>> Start(ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no final '/'.
  const std::string& base_url() const;
  std::string Url(std::string_view path_and_query) const;
  // PEM of the CA a client should trust (empty without TLS).
  const std::string& ca_pem() const;
  const std::string& envelope_key() const;

  // The service's state behind its own routes: quota, issued tokens, the
  // proxy-engine document it hands out, the usage ledger.
  ServiceModel& model();

  void Enqueue(const std::string& path, ScriptedAnswer answer);
  void Enqueue(const std::string& path, Responder responder);
  void SetDefault(const std::string& path, ScriptedAnswer answer);
  void SetDefault(const std::string& path, Responder responder);
  // The next request to one of the service's own routes gets that route's
  // answer altered by `script` (queued like Enqueue).
  void Script(const std::string& path, RouteScript script);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  std::size_t RequestCount() const;
  // Until at least `n` requests have arrived or `timeout` passes; true
  // when they have.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::devservice
