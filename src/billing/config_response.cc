/*
 * Turns the body of one answer into its plaintext and the few fields the fetch judges. Decoding
 * goes through wrapper, cipher, JSON and field types, and stops at the first failure, whose word
 * becomes `detail`. It passes no verdict on the status or an application error: the caller does
 * that from `meta`, and uses the echo and status checks here beside it.
 */
#include "billing/config_response.h"

#include "base/json.h"
#include "billing/envelope.h"
#include "billing/service_json.h"

namespace vx::billing {
namespace {

// The response stays at its defaults, so a failed decode hands on no partial payload or token.
DecodedConfigAnswer Failed(std::string_view detail, Error cause) {
  DecodedConfigAnswer out;
  out.detail = std::string(detail);
  out.cause = std::move(cause);
  return out;
}

}  // namespace

bool IsRetryableConfigStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

DecodedConfigAnswer DecodeEngineConfigResponse(std::string_view body, int status,
                                               const ConfigRequestOptions& request, int attempt) {
  Result<std::string> data = EnvelopeField(body);
  if (!data) return Failed("response_wrapper_invalid", data.error());
  // A wrapper that parses but holds an empty "data" gets the same word as a broken one; only the
  // cause tells them apart.
  if (data->empty()) {
    return Failed("response_wrapper_invalid", MakeError("encrypted response missing"));
  }

  Result<std::string> plaintext = Decode(*data);
  if (!plaintext) return Failed("response_decrypt_failed", plaintext.error());

  Result<nlohmann::json> payload = ParseJson(*plaintext);
  if (!payload) return Failed("response_payload_invalid", payload.error());
  JsonObjectReader r(*payload, {"telemetry_token", "error", "code", "schema_version", "config"}, "",
                     kServiceJson);
  DecodedConfigAnswer out;
  r.OptionalString("telemetry_token", &out.meta.telemetry_token);
  r.OptionalString("error", &out.meta.error);
  r.OptionalInt("schema_version", &out.meta.schema_version);
  // One test after the three reads covers them all, and it must precede any use of the values.
  if (!r.ok()) return Failed("response_payload_invalid", r.error());
  // Only presence counts, so even "code": 0 marks an application error.
  out.meta.has_code = r.Has("code");
  out.meta.has_config = r.Has("config");
  out.response = {.payload = std::move(*plaintext),
                  .telemetry_token = out.meta.telemetry_token,
                  .status_code = status,
                  .request_id = request.request_id,
                  .role = request.role,
                  .attempts = attempt};
  return out;
}

std::string_view ValidateConfigEcho(const net::HttpHeaders& headers, bool retryable,
                                    const ConfigRequestOptions& request) {
  const std::optional<std::string_view> id = headers.Get("X-Engine-Request-ID");
  const std::optional<std::string_view> role = headers.Get("X-Engine-Role");
  // An empty field says as little as a missing one.
  if (retryable && id.value_or("").empty() && role.value_or("").empty()) return {};
  // The exception above needs both fields empty: a 503 that carries the role but no identifier
  // arrives here and fails. When both differ, the identifier is the one reported.
  if (id.value_or("") != request.request_id) return "request_id_echo_mismatch";
  if (role.value_or("") != request.role) return "request_role_echo_mismatch";
  return {};
}

}  // namespace vx::billing
