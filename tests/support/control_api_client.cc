/*
 * Sends one request to the control API per call and folds the outcome into one struct: status and
 * body when an answer came, the error text alone when none did.
 */
#include "support/control_api_client.h"

#include "base/context.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "net/http_client.h"

namespace vx::testing {

std::string SavedControlToken() {
  auto bytes = fs::ReadFile("C:\\ProgramData\\VivuZaruvuVeDa\\control-token");
  return bytes.ok() ? *bytes : std::string();
}

ControlApiAnswer CallControlApi(std::string_view addr, std::string_view method,
                                std::string_view path, std::string_view json_body,
                                std::chrono::milliseconds timeout) {
  // Serves as both the Origin header and the start of the URL, so `path` must begin with a slash.
  const std::string origin = StrCat("http://", addr);
  net::HttpClient client({.timeout = timeout});
  net::HttpRequest request{.method = std::string(method), .url = StrCat(origin, path)};
  // Read again on each call, so a token saved since the last call is picked up; an unreadable file
  // gives an empty header value.
  request.headers.Add("X-VX-Control-Token", SavedControlToken());
  request.headers.Add("Origin", origin);
  if (!json_body.empty()) {
    request.headers.Add("Content-Type", "application/json");
    request.body = std::string(json_body);
  }
  auto answer = client.Do(Context(), request);
  if (!answer.ok()) return {.error = answer.error().text()};
  return {.status = answer->status, .body = answer->body};
}

}  // namespace vx::testing
