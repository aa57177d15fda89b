// "/ui-event": one event of the page's closed vocabulary, checked here and
// handed to the reporter, which checks it again and drops repeats.
#include <cmath>
#include <cstdint>
#include <limits>

#include "api/answers.h"
#include "api/handlers.h"
#include "api/server.h"
#include "api/ui_event_validation.h"
#include "base/hex.h"
#include "base/json.h"

namespace vx::api {
namespace {

constexpr size_t kMaxUIEventBody = 8192;
constexpr std::string_view kInvalidUIEvent = "invalid UI event";

// 1.0 is the integer 1 to every check: it is passed on as one.
void WholeNumbersAsIntegers(nlohmann::json& attributes) {
  if (!attributes.is_object()) return;
  for (auto& [key, value] : attributes.items()) {
    if (!value.is_number_float()) continue;
    const double d = value.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) {
      value = static_cast<std::int64_t>(d);
    }
  }
}

// The event, or why the body is no event (a status and its text).
struct DecodedEvent {
  UIEvent event;
  int status = 0;
  std::string_view message;
};

DecodedEvent Decode(const httplib::Request& req, RequestBody& body) {
  // The media type comes first here, before the size.
  if (MediaType(req) != "application/json") return {.status = 415, .message = kJsonRequired};
  if (auto n = DeclaredLength(req); n && *n > kMaxUIEventBody) {
    return {.status = 413, .message = kRequestTooLarge};
  }
  RequestBody::Read read = body.ReadLimited(kMaxUIEventBody);
  if (read.over_limit) return {.status = 413, .message = kRequestTooLarge};
  if (read.failed) return {.status = 400, .message = kInvalidJson};
  auto doc = ParseJson(read.bytes);
  if (!doc.ok()) return {.status = 400, .message = kInvalidJson};

  DecodedEvent out;
  JsonObjectReader reader(*doc, {"event_id", "event_name", "attributes"}, {},
                          {.null_is_absent = true});
  reader.OptionalString("event_id", &out.event.event_id);
  reader.OptionalString("event_name", &out.event.event_name);
  const nlohmann::json* attributes = nullptr;
  if (reader.OptionalObject("attributes", &attributes)) out.event.attributes = *attributes;
  if (!reader.ok()) return {.status = 400, .message = kInvalidJson};
  WholeNumbersAsIntegers(out.event.attributes);
  return out;
}

}  // namespace

void HandleUIEvent(const Server& s, const httplib::Request& req, httplib::Response& res,
                   RequestBody& body) {
  if (req.method != "POST") return WriteError(res, 405, kPostOnly);
  DecodedEvent decoded = Decode(req, body);
  if (decoded.status != 0) return WriteError(res, decoded.status, decoded.message);
  const UIEvent& event = decoded.event;
  if (!IsLowerHex(event.event_id, 64) || ValidateUIEvent(event.event_name, event.attributes)) {
    return WriteError(res, 422, kInvalidUIEvent);
  }
  if (!s.ui_event()) return WriteError(res, 503, "UI event handler unavailable");
  if (s.ui_event()(event)) return WriteError(res, 422, kInvalidUIEvent);
  WriteJSON(res, 200, {{"ok", true}});
}

}  // namespace vx::api
