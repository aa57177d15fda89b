// The configuration fetch: one enciphered request, sent up to three times.
#include "billing/base_url.h"
#include "billing/client.h"
#include "billing/client_state.h"
#include "billing/config_error.h"
#include "billing/config_retry.h"
#include "billing/config_transport.h"
#include "billing/envelope.h"
#include "billing/service_json.h"

namespace vx::billing {
namespace {

// Tied to WaitConfigRetry, which knows a base wait for attempts 1 and 2 only: a higher limit needs
// a further wait there, or the fetch ends with its "retry attempt invalid".
constexpr int kConfigAttempts = 3;

}  // namespace

PostResult Client::DoConfigRequest(const Context& ctx, std::string_view path,
                                   const FormValues& body,
                                   const ConfigRequestOptions& options) const {
  return PostFormResponseContextWithHeaders(
      ctx, path, body,
      {{"X-Engine-Request-ID", options.request_id}, {"X-Engine-Role", options.role}});
}

// Prepares one request, then loops. Each pass either returns or waits and continues, and
// continuing requires n < kConfigAttempts, so the third pass returns at the latest. Failures
// before the loop report 0 attempts, as nothing was sent.
ConfigFetch Client::FetchEngineConfigContextWithOptions(const Context& ctx, std::string_view path,
                                                        std::string_view machine_id,
                                                        const ConfigRequestOptions& options) const {
  // Leaves timed_out and temporary false; the outcomes that need those flags build their
  // ConfigError elsewhere.
  auto fail = [&](std::string_view phase, std::string_view domain, int status,
                  std::string_view detail, int attempts, Error cause = {}) {
    return MakeConfigError({.phase = std::string(phase),
                            .domain = std::string(domain),
                            .status = status,
                            .safe_detail = std::string(detail),
                            .request_id = options.request_id,
                            .role = options.role,
                            .attempts = attempts,
                            .err = std::move(cause)});
  };
  // Must come first: the checks below reach through s_.
  if (!s_) return {.error = fail(kConfigPhasePrepare, kConfigDomainInternal, 0, "nil_client", 0)};
  if (!options.Valid()) {
    return {.error =
                fail(kConfigPhasePrepare, kConfigDomainInternal, 0, "invalid_request_options", 0)};
  }
  // The POST tests the base URL and the path too, but a failure found there would be classified as
  // a transport error of attempt 1. Found here, it is a "prepare" failure with no attempt made.
  if (s_->base_err) {
    return {.error = fail(kConfigPhasePrepare, kConfigDomainInternal, 0, "invalid_base_url", 0,
                          s_->base_err)};
  }
  if (Error err = ValidateRequestPath(path)) {
    return {.error = fail(kConfigPhasePrepare, kConfigDomainInternal, 0, "invalid_request_path", 0,
                          err)};
  }

  // One body for every attempt: the same salt, the same identifier.
  Result<std::string> envelope = SealedMachineRequest(machine_id, s_->version);
  if (!envelope) {
    return {.error = fail(kConfigPhasePrepare, kConfigDomainInternal, 0, "request_encrypt_failed",
                          0, envelope.error())};
  }
  const FormValues body = {{"data", *envelope}};

  // The newest answer that carried a token: it goes back with any later
  // failure, so that a token once obtained is not lost.
  std::optional<EngineConfigResponse> with_token;
  for (int n = 1;; ++n) {
    PostResult answer = DoConfigRequest(ctx, path, body, options);
    if (answer.error) {
      ConfigError e = ClassifyConfigTransportError(ctx, answer.error, answer.status, n);
      // On the third attempt a temporary error skips this block and is returned below with its
      // flag still set.
      if (e.temporary && n < kConfigAttempts) {
        // No answer means no "Retry-After"; the empty text parses to zero, so base wait and jitter
        // decide.
        if (Error wait = WaitConfigRetry(ctx, n, "")) {
          return {with_token, ConfigWaitError(n, wait, options.request_id, options.role)};
        }
        continue;
      }
      // The classifier is not given the request's options, so its identity is filled in here.
      e.request_id = options.request_id;
      e.role = options.role;
      return {with_token, MakeConfigError(std::move(e))};
    }

    DecodedConfigAnswer decoded =
        DecodeEngineConfigResponse(answer.body, answer.status, options, n);
    std::optional<EngineConfigResponse> current;
    if (decoded.ok()) {
      current = decoded.response;
      // A later token replaces an earlier one. If attempt 1 answers 503 with a token and attempt 2
      // fails in transport for good, attempt 1's answer is returned beside that error, with its
      // own `attempts` of 1.
      if (!current->telemetry_token.empty()) with_token = current;
    }
    // A reference to one of the two optionals, not a copy; `current` is chosen only while no
    // attempt has brought a token, and may itself be empty after a failed decode.
    const std::optional<EngineConfigResponse>& token_or_current = with_token ? with_token : current;
    const bool retryable = IsRetryableConfigStatus(answer.status);

    // Judged before the decoding result, so an answer to some other request is reported as an echo
    // mismatch even when its body is unreadable as well.
    if (std::string_view echo = ValidateConfigEcho(answer.headers, retryable, options);
        !echo.empty()) {
      return {token_or_current,
              fail(kConfigPhaseVerify, kConfigDomainInternal, answer.status, echo, n)};
    }
    if (!decoded.ok()) {
      return {token_or_current, fail(kConfigPhaseVerify, kConfigDomainInternal, answer.status,
                                     decoded.detail, n, decoded.cause)};
    }
    // A payload without the field keeps the default 0 and is refused here too. This precedes the
    // retry, so another schema ends the fetch whatever the status.
    if (decoded.meta.schema_version != 1) {
      return {current, fail(kConfigPhaseVerify, kConfigDomainInternal, answer.status,
                            "schema_unsupported", n)};
    }
    // A retryable status on the third attempt passes by here and, being outside 200 to 299, ends
    // in the "http_status" failure at the bottom.
    if (retryable && n < kConfigAttempts) {
      const std::string retry_after(answer.headers.Get("Retry-After").value_or(""));
      if (Error wait = WaitConfigRetry(ctx, n, retry_after)) {
        return {token_or_current, ConfigWaitError(n, wait, options.request_id, options.role)};
      }
      continue;
    }

    if (answer.status >= 200 && answer.status <= 299) {
      // Comes before the test for "config", so an answer that reports an error and therefore has
      // no configuration is named "application_error", not "config_missing".
      if (!decoded.meta.error.empty() || decoded.meta.has_code) {
        return {current, fail(kConfigPhaseVerify, kConfigDomainInternal, answer.status,
                              "application_error", n)};
      }
      if (!decoded.meta.has_config) {
        return {current, fail(kConfigPhaseVerify, kConfigDomainInternal, answer.status,
                              "config_missing", n)};
      }
      // Holds for both roles: a configuration without a token is a failure, though the answer
      // still goes back beside it.
      if (decoded.meta.telemetry_token.empty()) {
        return {current, fail(kConfigPhaseVerify, kConfigDomainInternal, answer.status,
                              "telemetry_credential_missing", n)};
      }
      return {current, {}};
    }
    // After three answers of 503 this reports temporary true and attempts 3; a 404 on the first
    // reports temporary false and attempts 1. Only 408 sets timed_out, and it is temporary as
    // well.
    ConfigError e{.phase = std::string(kConfigPhaseInvoke),
                  .domain = std::string(kConfigDomainNetwork),
                  .status = answer.status,
                  .timed_out = answer.status == 408,
                  .temporary = retryable,
                  .safe_detail = "http_status",
                  .request_id = options.request_id,
                  .role = options.role,
                  .attempts = n};
    return {current, MakeConfigError(std::move(e))};
  }
}

}  // namespace vx::billing
