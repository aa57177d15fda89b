/*
 * Decodes the body of a connect request into one of three modes, or into a refusal with an HTTP
 * status and text for the caller to send.
 */
#include "api/up_request.h"

#include "api/answers.h"
#include "base/json.h"
#include "base/text.h"

namespace vx::api {
namespace {

UpModeRequest Refused(int status, std::string_view message) {
  return {.error = UpRequestError{.status = status, .message = std::string(message)}};
}

}  // namespace

UpModeRequest DecodeUpModeRequest(const httplib::Request& req, RequestBody& body) {
  if (!body.present()) return {.mode = "auto"};
  // A chunked body declares no length and passes here; ReadLimited then enforces the same limit
  // while reading.
  if (auto n = DeclaredLength(req); n && *n > kMaxUpBody) {
    return Refused(413, kRequestTooLarge);
  }
  if (MediaType(req) != "application/json") return Refused(415, kJsonRequired);
  RequestBody::Read read = body.ReadLimited(kMaxUpBody);
  if (read.over_limit) return Refused(413, kRequestTooLarge);
  if (read.failed) return Refused(400, kInvalidJson);

  // One value and nothing after it but white space.
  auto doc = ParseJson(read.bytes);
  if (!doc.ok()) return Refused(400, kInvalidJson);
  JsonObjectReader reader(*doc, {"mode"}, {}, {.null_is_absent = true});
  std::string mode;
  reader.OptionalString("mode", &mode);
  if (!reader.ok()) return Refused(400, kInvalidJson);

  mode = ToLowerAscii(TrimSpace(mode));
  // " HotSpot " has become "hotspot" by now, and a blank mode counts as none given, like a request
  // without a body.
  if (mode.empty()) return {.mode = "auto"};
  if (mode != "auto" && mode != "hotspot" && mode != "gateway") return Refused(422, "invalid mode");
  return {.mode = mode};
}

}  // namespace vx::api
