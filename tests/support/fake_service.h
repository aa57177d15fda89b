// A real local HTTP(S) service standing in for the service's API in tests:
// cpp-httplib on 127.0.0.1 with an ephemeral port.
//
//   auto service = FakeService::Start();
//   ASSERT_TRUE(service.ok()) << service.error().text();
//   FakeService& svc = **service;
//   svc.Enqueue("/log/engine", ScriptedAnswer::Status(503));   // first call
//   svc.Enqueue("/log/engine", ScriptedAnswer::Json(200, R"({"ok":true})"));
//   ... post to svc.Url("/log/engine") ...
//   ASSERT_TRUE(svc.WaitForRequests(2, std::chrono::seconds(5)));
//   EXPECT_EQ(svc.Requests()[1].Header("X-Engine-Telemetry-Token"), "t");
//
// Answers: each path has a queue of scripted answers, taken in order; once
// it is empty the path's default answer serves every further request; a
// path with neither answers 404. The service's own routes come with their
// defaults already set (fake_service_routes.h); a test overrides them with
// SetDefault. Matching is by path alone, whatever the method.
//
// Every request is recorded, unknown paths and answers that close the
// connection included, in arrival order.
//
// Threads: every member may be called from any thread while the service
// runs. The destructor wakes answers still waiting out a delay (their
// connection is closed without an answer), stops the server and joins its
// thread. Starting one sets SIGPIPE to be ignored in the process, so that
// a client hanging up never kills the test.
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

namespace vx::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string query;   // as sent, without the '?'
  std::string target;  // the request line's target, as sent
  // As httplib parses them: sorted by name, repeated ones kept, fields
  // with an empty value dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;

  // The first value of `name` (ASCII case-insensitive); nullopt if absent.
  std::optional<std::string> Header(std::string_view name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  // Waited out before answering (the request is recorded at once); cut
  // short, with the connection closed, when the service stops.
  std::chrono::milliseconds delay{0};
  // Close the connection without a byte of answer.
  bool close_without_answer = false;
  // Stream a body of 'x' without end (chunked) until the client hangs up.
  bool endless_body = false;

  static ScriptedAnswer Status(int status, std::string body = {});
  static ScriptedAnswer Json(int status, std::string body);
  // A redirect with its Location; following it would reach `location`.
  static ScriptedAnswer Redirect(int status, std::string location);
  static ScriptedAnswer CloseConnection();
  static ScriptedAnswer Endless();
  ScriptedAnswer&& WithHeader(std::string name, std::string value) &&;
  ScriptedAnswer&& WithDelay(std::chrono::milliseconds d) &&;
};

// Computes an answer from the request (an acknowledgement that counts
// what was sent, for instance). Runs on the server's worker thread.
using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

enum class FakeServiceTls {
  kOff,
  // A certificate for 127.0.0.1 and localhost from the CA of ca_pem().
  kTrusted,
  // Same CA, but the certificate names another host only.
  kWrongHostName,
  // Right names, signed by a CA the client is never told about.
  kUnknownAuthority,
};

struct FakeServiceOptions {
  FakeServiceTls tls = FakeServiceTls::kOff;
};

class FakeService {
 public:
  static Result<std::unique_ptr<FakeService>> Start(FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no final '/'.
  const std::string& base_url() const;
  std::string Url(std::string_view path_and_query) const;
  // PEM of the CA a client should trust (empty without TLS).
  const std::string& ca_pem() const;

  void Enqueue(const std::string& path, ScriptedAnswer answer);
  void Enqueue(const std::string& path, Responder responder);
  void SetDefault(const std::string& path, ScriptedAnswer answer);
  void SetDefault(const std::string& path, Responder responder);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  std::size_t RequestCount() const;
  // Until at least `n` requests have arrived or `timeout` passes; true
  // when they have.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  explicit FakeService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::testing
