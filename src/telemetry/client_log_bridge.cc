#include "telemetry/client_log_bridge.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "clientlog/record_rules.h"
#include "telemetry/metadata_patterns.h"
#include "telemetry/string_lists.h"

namespace vx::telemetry {
namespace {

// The client log's attribute keys and five the bridge passes on besides.
constexpr std::string_view kAttrKeys[] = {
    "accepted",       "action",          "backend",        "client_count_bucket",
    "client_count",   "context",         "credential",     "dhcp",
    "failed_step",    "failure_class",   "failure_code",   "from_screen",
    "launch_reason",  "left_bucket",     "mode",           "next_action",
    "outcome",        "previous_screen", "reason",         "rejected",
    "retry_index",    "retryable",       "screen",         "source",
    "spool",          "status_code",     "terminal_stage", "trigger",
    "uptime_bucket",  "result",          "duration_ms",    "current_step",
    "elapsed_ms",     "join_latency_ms", "leave_reason",   "active_ms",
    "previous_count", "traffic_class",   "bytes_bucket",   "capture_phase",
    "reason_code",    "route_schema",    "evidence",       "step"};
constexpr int64_t kBytesBuckets[] = {65536, 1048576, 10485760, 104857600, 524288000};
constexpr int64_t kMaxActiveMs = 604800000;
constexpr int64_t kMaxAttrInteger = 1000000;

const re2::RE2& IdentifierPattern() {
  static const re2::RE2* re = new re2::RE2("[a-z][a-z0-9_]{0,63}");
  return *re;
}

bool AcceptText(std::string_view key, const std::string& lower) {
  if (key == "capture_phase") return ContainsWord(kCapturePhases, lower);
  if (key == "route_schema") return re2::RE2::FullMatch(lower, RouteSchemaPattern());
  static const re2::RE2* word = new re2::RE2("[a-z0-9][a-z0-9_]{0,63}");
  return re2::RE2::FullMatch(lower, *word);
}

std::optional<int64_t> AcceptInteger(std::string_view key, const nlohmann::json& value) {
  int64_t v = 0;
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMaxActiveMs)) return std::nullopt;  // above every bound
    v = static_cast<int64_t>(u);
  } else if (value.is_number_integer()) {
    v = value.get<int64_t>();
    if (v < 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (key == "bytes_bucket") {
    for (int64_t b : kBytesBuckets) {
      if (v == b) return v;
    }
    return std::nullopt;
  }
  if (v > (key == "active_ms" ? kMaxActiveMs : kMaxAttrInteger)) return std::nullopt;
  return v;
}

}  // namespace

std::string SafeLocalIdentifier(std::string_view text) {
  std::string lower = ToLowerAscii(TrimSpace(text));
  if (!re2::RE2::FullMatch(lower, IdentifierPattern())) return {};
  return lower;
}

ClientAttrs SafeClientAttrs(const nlohmann::json& attrs) {
  ClientAttrs out;
  if (!attrs.is_object()) return out;
  for (const auto& [key, value] : attrs.items()) {
    if (!ContainsWord(kAttrKeys, key)) continue;
    if (value.is_boolean()) {
      out.emplace(key, value.get<bool>());
    } else if (value.is_string()) {
      std::string lower = ToLowerAscii(TrimSpace(value.get_ref<const std::string&>()));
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
