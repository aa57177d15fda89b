/*
 * Counts the events in a posted engine log batch and answers with that count as accepted. The
 * route's default answer on the service is built from these two steps.
 */
#include "support/fake_service_routes.h"

#include <nlohmann/json.hpp>

#include "base/strcat.h"

namespace vx::testing {

std::optional<std::size_t> CountEngineEvents(const RecordedRequest& request) {
  // With exceptions off, malformed text gives a discarded value, which is no object and so also
  // ends as nullopt.
  const nlohmann::json body =
      nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  const auto events = body.find("events");
  if (events == body.end() || !events->is_array()) return std::nullopt;
  return events->size();
}

ScriptedAnswer EngineAck(std::size_t accepted, std::size_t rejected) {
  return ScriptedAnswer::Json(
      200, StrCat(R"({"ok":true,"accepted":)", accepted, R"(,"rejected":)", rejected, "}"));
}

Responder AckEngineEvents() {
  return [](const RecordedRequest& req) {
    const std::optional<std::size_t> count = CountEngineEvents(req);
    // An empty events array counts as 0 and is still acknowledged with 200.
    if (!count) return ScriptedAnswer::Json(400, R"({"ok":false,"error":"invalid body"})");
    return EngineAck(*count);
  };
}

void HostServiceRoutes(FakeService& service) {
  service.SetDefault(kEngineLogPath, AckEngineEvents());
}

}  // namespace vx::testing
