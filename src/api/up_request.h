// The body of "/up": an optional JSON object {"mode": "auto" | "hotspot" |
// "gateway"} of at most 1024 bytes.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "api/request_body.h"

namespace vx::api {

inline constexpr size_t kMaxUpBody = 1024;

// A refusal of the body: the HTTP status to answer and its text.
struct UpRequestError {
  int status = 0;
  std::string message;
  const std::string& Error() const { return message; }
};

struct UpModeRequest {
  std::string mode;  // "auto" when none was given
  std::optional<UpRequestError> error;
};

// No body (or a declared length of 0) is "auto"; then, in order: a
// declared length over the limit 413, a media type other than
// application/json 415, a body past the limit 413, anything but one JSON
// object with at most a "mode" text (or null) 400, a mode that is not one
// of the three (trimmed, lower-cased; empty is "auto") 422.
UpModeRequest DecodeUpModeRequest(const httplib::Request& req, RequestBody& body);

}  // namespace vx::api
