// One answer of the configuration fetch: its body read and deciphered,
// and the check that it answers our request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "billing/config_request.h"
#include "net/http_headers.h"

namespace vx::billing {

struct EngineConfigResponse {
  std::string payload;          // the whole deciphered JSON document
  std::string telemetry_token;  // its "telemetry_token"
  int status_code = 0;
  std::string request_id;
  std::string role;
  int attempts = 0;  // the attempt (1 to 3) that produced it
};

// The payload's fields the fetch judges (null counts as absent; other
// keys are ignored).
struct ConfigPayloadMeta {
  std::string telemetry_token;  // "telemetry_token"
  std::string error;            // "error": not empty means an application error
  bool has_code = false;        // "code" present and not null: an application error
  int64_t schema_version = 0;   // "schema_version": must be 1
  bool has_config = false;      // "config" present and not null
};

struct DecodedConfigAnswer {
  EngineConfigResponse response;
  ConfigPayloadMeta meta;
  // On failure: "response_wrapper_invalid", "response_decrypt_failed" or
  // "response_payload_invalid", and the cause.
  std::string detail;
  Error cause;

  bool ok() const { return detail.empty(); }
};

// The body must be a JSON object with a string "data" (not empty) that
// opens as an envelope holding a JSON object of the payload's types.
DecodedConfigAnswer DecodeEngineConfigResponse(std::string_view body, int status,
                                               const ConfigRequestOptions& request, int attempt);

// Empty when the answer's "X-Engine-Request-ID" and "X-Engine-Role" are
// ours exactly, or when both are absent from an answer of a `retryable`
// status (an intermediary's); else "request_id_echo_mismatch" or
// "request_role_echo_mismatch".
std::string_view ValidateConfigEcho(const net::HttpHeaders& headers, bool retryable,
                                    const ConfigRequestOptions& request);

// 408, 429, 500, 502, 503 and 504.
bool IsRetryableConfigStatus(int status);

}  // namespace vx::billing
