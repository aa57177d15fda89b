#include "support/fake_service_routes.h"

#include <nlohmann/json.hpp>

#include "base/strcat.h"

namespace vx::testing {

Responder AckEngineEvents() {
  return [](const RecordedRequest& req) {
    const nlohmann::json body =
        nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    const auto events = body.find("events");
    if (!body.is_object() || events == body.end() || !events->is_array()) {
      return ScriptedAnswer::Json(400, R"({"ok":false,"error":"invalid body"})");
    }
    return ScriptedAnswer::Json(
        200, StrCat(R"({"ok":true,"accepted":)", events->size(), R"(,"rejected":0})"));
  };
}

void HostServiceRoutes(FakeService& service) {
  service.SetDefault(kEngineLogPath, AckEngineEvents());
}

}  // namespace vx::testing
