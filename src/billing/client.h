// The client of the service's HTTPS API. Every call is a form POST to the
// service's base URL followed by the call's path; no call retries on its
// own but the configuration fetch, and none holds a lock while a request
// is in flight.
//
// Client is a shared handle: copies share one client, which the engine's
// tasks use at once. A default-constructed Client is the missing client:
// each call then fails without sending ("... nil client", or the fetch's
// "nil_client"). Only the telemetry token changes after NewClient.
//
//   billing::Client client = billing::NewClient(server, "1.9.12");
//   auto quota = client.SyncContext(ctx, machine_id);
//   auto fetched = client.FetchEngineConfigContextWithOptions(ctx, "/config/engine",
//                                                             machine_id, *options);
//   if (fetched.response && !fetched.response->telemetry_token.empty()) ...;
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "billing/config_request.h"
#include "billing/config_response.h"
#include "billing/form.h"
#include "billing/sync_result.h"
#include "billing/ureport_ack.h"
#include "net/http_headers.h"

namespace vx::billing {

// Whole-exchange limit of every request (connect, send, headers, body).
inline constexpr std::chrono::milliseconds kClientTimeout{20'000};
// Bytes of an answer's body that are read; the rest is ignored.
inline constexpr size_t kMaxResponseBytes = 4 * 1024 * 1024;

using WallTime = std::chrono::system_clock::time_point;
// The configuration fetch's timing, replaceable (tests drive it).
using ConfigRetryWaitFn = std::function<Error(const Context&, SteadyDuration)>;
using ConfigRetryJitterFn = std::function<SteadyDuration(SteadyDuration)>;
using ConfigNowFn = std::function<WallTime()>;

struct ClientOptions {
  std::chrono::milliseconds timeout = kClientTimeout;
  // PEM certificates trusted besides the system's (a private CA).
  std::string extra_ca_pem;
  // Empty: WaitForConfigRetry, ConfigRetryJitter, the system clock.
  ConfigRetryWaitFn config_retry_wait;
  ConfigRetryJitterFn config_retry_jitter;
  ConfigNowFn config_now;
};

// What one POST brought back. The status is set whenever an answer's
// status line arrived, also beside an error while reading its body.
struct PostResult {
  std::string body;
  int status = 0;
  net::HttpHeaders headers;
  Error error;
};

// The outcome of a configuration fetch: the answer and the error can both
// be set (an answer whose token the caller installs beside the failure).
struct ConfigFetch {
  std::optional<EngineConfigResponse> response;
  Error error;  // carries a ConfigError (AsConfigError)
};

struct ClientState;

class Client {
 public:
  Client() = default;

  explicit operator bool() const { return s_ != nullptr; }

  // BaseURL without its trailing '/' characters.
  const std::string& base_url() const;
  const std::string& version() const;
  const ClientOptions& options() const;
  // The base URL's check, made once by NewClient; every request fails
  // with it before sending.
  const Error& base_error() const;

  void SetToken(std::string token) const;
  std::string GetToken() const;

  // One form POST of `form` with `headers` (sent under their canonical
  // names, after "Content-Type"). A transport error comes back as it is;
  // any status is an answer, not judged here; at most kMaxResponseBytes
  // of the body are kept.
  PostResult PostFormResponseContextWithHeaders(
      const Context& ctx, std::string_view path, const FormValues& form,
      const std::map<std::string, std::string>& headers = {}) const;

  // One quota sync ("/traffic/sync").
  Result<SyncResult> SyncContext(const Context& ctx, std::string_view machine_id) const;

  // One usage report ("/traffic/ureport") under the telemetry token; the
  // caller sends the same request identifier again after any failure.
  Result<UreportAck> UreportIdempotent(const Context& ctx, std::string_view machine_id,
                                       std::string_view mode, std::string_view request_id,
                                       int64_t bytes) const;

  // The enciphered configuration, in up to three attempts with waits
  // between them (config_fetch.cc).
  ConfigFetch FetchEngineConfigContextWithOptions(const Context& ctx, std::string_view path,
                                                  std::string_view machine_id,
                                                  const ConfigRequestOptions& options) const;

  // One POST of the fetch: the enveloped body with the request's two
  // identity headers.
  PostResult DoConfigRequest(const Context& ctx, std::string_view path, const FormValues& body,
                             const ConfigRequestOptions& options) const;

  // The wait after attempt 1 or 2, through the client's timing functions:
  // the attempt's base wait plus jitter, or the answer's "Retry-After" when
  // longer, at most 2 s. The context's error when it ends first; "retry
  // attempt invalid" for another attempt number.
  Error WaitConfigRetry(const Context& ctx, int attempt, std::string_view retry_after) const;

 private:
  friend Client NewClient(std::string_view base_url, std::string version, ClientOptions options);
  explicit Client(std::shared_ptr<ClientState> s) : s_(std::move(s)) {}

  std::shared_ptr<ClientState> s_;
};

// Never fails: a base URL that fails ValidateBaseURL is kept as the
// client's base_error.
Client NewClient(std::string_view base_url, std::string version, ClientOptions options = {});

}  // namespace vx::billing
