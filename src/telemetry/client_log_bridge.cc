/*
 * Filters what telemetry passes to the local client log, so that only known keys with values of a
 * fixed form get through. SafeClientAttrs picks acceptable entries from an event's JSON, and
 * WriteClientLogLocked narrows them to the log's own keys, builds the record and offers it. What
 * does not fit is left out or emptied without an error.
 */
#include "telemetry/client_log_bridge.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "clientlog/record_rules.h"
#include "telemetry/metadata/metadata_patterns.h"
#include "telemetry/metadata/string_lists.h"

namespace vx::telemetry {
namespace {

// Five keys the bridge passes on besides the client log's own.
constexpr std::string_view kBridgeOnlyKeys[] = {"capture_phase", "reason_code", "route_schema",
                                                "evidence", "step"};

bool IsBridgeKey(std::string_view key) {
  return clientlog::IsAttributeKey(key) || ContainsWord(kBridgeOnlyKeys, key);
}

bool AcceptText(std::string_view key, const std::string& lower) {
  if (key == "capture_phase") return ContainsWord(kCapturePhases, lower);
  // The whole text must match, not just a part of it.
  if (key == "route_schema") return re2::RE2::FullMatch(lower, RouteSchemaPattern());
  return clientlog::IsAttributeText(lower);
}

std::optional<int64_t> AcceptInteger(std::string_view key, const nlohmann::json& value) {
  uint64_t v = 0;
  if (value.is_number_unsigned()) {
    v = value.get<uint64_t>();
  } else if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    v = static_cast<uint64_t>(value.get<int64_t>());
  } else {
    return std::nullopt;
  }
  // Every bound lies far below INT64_MAX.
  if (!clientlog::AttributeIntegerFits(key, v)) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

std::string SafeLocalIdentifier(std::string_view text) {
  std::string lower = ToLowerAscii(TrimSpace(text));
  // The caller gets an empty text, so the rejected one does not reach the record.
  if (!clientlog::IsLogIdentifier(lower)) return {};
  return lower;
}

ClientAttrs SafeClientAttrs(const nlohmann::json& attrs) {
  ClientAttrs out;
  // items() on an array would yield its indexes as keys.
  if (!attrs.is_object()) return out;
  for (const auto& [key, value] : attrs.items()) {
    if (!IsBridgeKey(key)) continue;
    // A boolean has no form to check; a known key is enough.
    if (value.is_boolean()) {
      out.emplace(key, value.get<bool>());
    } else if (value.is_string()) {
      std::string lower = ToLowerAscii(TrimSpace(value.get_ref<const std::string&>()));
      // The normalised text is both tested and stored, so " Start " is judged and kept as "start".
      if (AcceptText(key, lower)) out.emplace(key, std::move(lower));
    } else if (auto v = AcceptInteger(key, value)) {
      out.emplace(key, *v);
    }
  }
  return out;
}

void WriteClientLogLocked(ClientLog* log, std::string_view event, std::string_view result,
                          std::string_view error_code, int64_t duration_ms, ClientAttrs attrs,
                          std::string event_id, std::string attempt_session) {
  // A reporter may run without a log, as OpenClientLog can return null.
  if (log == nullptr) return;
  // The log refuses a record whole for one key it does not take; without
  // those keys the rest of the record still reaches it.
  std::erase_if(attrs, [](const auto& entry) { return !clientlog::IsAttributeKey(entry.first); });
  (void)log->TryWrite({.attempt_session = std::move(attempt_session),
                       .event_id = std::move(event_id),
                       .event = SafeLocalIdentifier(event),
                       .result = std::string(result),
                       .error_code = SafeLocalIdentifier(error_code),
                       .duration_ms = duration_ms,
                       .attrs = std::move(attrs)});
}

}  // namespace vx::telemetry
