/*
 * Builds the JSON answers of the two log routes and installs them as defaults. Both responders
 * count the uploaded events with CountEngineEvents, refuse the body with 400 when there is no
 * count, and otherwise report that count as accepted. The bodies are joined from text, which needs
 * no escaping because just numbers and booleans are filled in.
 */
#include "devservice/log_routes.h"

#include <nlohmann/json.hpp>

#include "base/strcat.h"

namespace vx::devservice {

std::optional<std::size_t> CountEngineEvents(const RecordedRequest& request) {
  // Without exceptions, invalid JSON yields a discarded value, which is not an object, so the next
  // check covers it too.
  const nlohmann::json body =
      nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  const auto events = body.find("events");
  if (events == body.end() || !events->is_array()) return std::nullopt;
  // The entries themselves are not examined. An empty array gives 0, which is a count and gets a
  // 200, unlike nullopt.
  return events->size();
}

ScriptedAnswer EngineAck(std::size_t accepted, std::size_t rejected) {
  return ScriptedAnswer::Json(
      200, StrCat(R"({"ok":true,"accepted":)", accepted, R"(,"rejected":)", rejected, "}"));
}

Responder AckEngineEvents() {
  return [](const RecordedRequest& req) {
    const std::optional<std::size_t> count = CountEngineEvents(req);
    if (!count) return ScriptedAnswer::Json(400, R"({"ok":false,"error":"invalid body"})");
    return EngineAck(*count);
  };
}

ScriptedAnswer FunnelAck(std::size_t n, std::size_t accepted, std::size_t inserted,
                         std::size_t deduplicated, std::size_t rejected, bool ok) {
  // The status stays 200 even when `ok` is false; a refusal shows in the body alone.
  return ScriptedAnswer::Json(
      200, StrCat(R"({"ok":)", ok ? "true" : "false", R"(,"n":)", n, R"(,"accepted":)", accepted,
                  R"(,"inserted":)", inserted, R"(,"deduplicated":)", deduplicated,
                  R"(,"rejected":)", rejected, "}"));
}

Responder AckFunnelEvents() {
  return [](const RecordedRequest& req) {
    const std::optional<std::size_t> count = CountEngineEvents(req);
    if (!count) return ScriptedAnswer::Json(400, R"({"ok":false,"error":"invalid body"})");
    // Nothing is remembered between uploads, so events sent twice are again reported as inserted
    // and not as deduplicated.
    return FunnelAck(*count, *count, *count, 0);
  };
}

ScriptedAnswer RateLimited(std::optional<std::string> retry_after) {
  ScriptedAnswer answer = ScriptedAnswer::Json(429, R"({"ok":false,"error":"rate limited"})");
  if (retry_after) answer.headers.emplace_back("Retry-After", std::move(*retry_after));
  return answer;
}

void HostLogRoutes(Service& service) {
  service.SetDefault(kEngineLogPath, AckEngineEvents());
  service.SetDefault(kFunnelLogPath, AckFunnelEvents());
}

}  // namespace vx::devservice
