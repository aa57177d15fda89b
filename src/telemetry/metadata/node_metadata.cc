/*
 * Bounds node probe metadata on events of any step. The table rules edit the extra map in place,
 * so keys belonging to other normalizers survive. The node_candidates list is handled separately
 * afterwards, because whether it may stay depends on the event's step and error code. Its elements
 * are rebuilt from known keys, which drops anything else they carry.
 */
#include <re2/re2.h>

#include <string_view>

#include "telemetry/metadata/metadata_normalizers.h"
#include "telemetry/metadata/metadata_patterns.h"
#include "telemetry/metadata/metadata_rules.h"

namespace vx::telemetry {
namespace {

constexpr std::string_view kExecStates[] = {"queued", "started", "completed", "skipped_by_budget"};
constexpr std::string_view kFailureClasses[] = {"dns",           "tls",           "timeout",
                                                "udp_failed",    "udp_timeout",   "proxy_return",
                                                "control_plane", "route_not_tun", "select_failed"};

constexpr size_t kMaxNodeCandidates = 32;

const re2::RE2& ConfigGenerationPattern() {
  static const re2::RE2* re = new re2::RE2("[a-f0-9]{16}");
  return *re;
}

// Out-of-range numbers are removed, not clamped: a queued_ms of 3600001 disappears.
// node_candidates has no rule here, so it is still present for the later step.
std::span<const FieldRule> NodeRules() {
  static const FieldRule rules[] = {
      Pattern("node_id", ShortHashPattern()),
      Pattern("config_generation_id", ConfigGenerationPattern()),
      Word("exec_state", kExecStates),
      Word("failure_class", kFailureClasses),
      Integer("queued_ms", 0, 3600000),
      Integer("candidate_count", 0, 65535),
      Boolean("candidates_truncated"),
  };
  return rules;
}

// Only two states are accepted. A skipped candidate keeps two keys and any failure_class it has is
// ignored; a completed one must have a known failure_class. "queued" and "started" are refused
// although the exec_state field rule allows them.
std::optional<nlohmann::json> NormalizeCandidate(const nlohmann::json& c) {
  if (!c.is_object()) return std::nullopt;
  auto node_id = c.find("node_id");
  auto exec_state = c.find("exec_state");
  if (node_id == c.end() || !MatchesText(*node_id, ShortHashPattern())) return std::nullopt;
  if (exec_state == c.end() || !exec_state->is_string()) return std::nullopt;
  const std::string& state = exec_state->get_ref<const std::string&>();
  nlohmann::json out = {{"node_id", *node_id}, {"exec_state", state}};
  if (state == "skipped_by_budget") return out;
  if (state != "completed") return std::nullopt;
  auto failure_class = c.find("failure_class");
  if (failure_class == c.end() || !failure_class->is_string() ||
      !ContainsWord(kFailureClasses, failure_class->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  out["failure_class"] = *failure_class;
  return out;
}

}  // namespace

std::optional<nlohmann::json> NormalizeNodeCandidates(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  nlohmann::json kept = nlohmann::json::array();
  for (const nlohmann::json& element : value) {
    // The limit counts kept candidates, not elements read. If the first 10 of 50 are malformed and
    // the rest valid, elements 11 to 42 are kept.
    if (kept.size() >= kMaxNodeCandidates) break;
    if (auto candidate = NormalizeCandidate(element)) kept.push_back(std::move(*candidate));
  }
  return kept;
}

Event NormalizeNodeTelemetryMetadata(Event event) {
  if (event.extra.empty()) return event;
  ApplyFieldRules(event.extra, NodeRules());
  auto candidates = event.extra.find("node_candidates");
  if (candidates == event.extra.end()) return event;
  std::optional<nlohmann::json> kept;
  if (event.step == "connectivity" && event.error_code == "no_usable_node") {
    kept = NormalizeNodeCandidates(*candidates);
  }
  // A matching event whose candidates were all malformed keeps an empty list. The key is erased
  // when the value is not a list or the event is of another kind.
  if (kept) {
    *candidates = std::move(*kept);
  } else {
    event.extra.erase(candidates);
  }
  return event;
}

}  // namespace vx::telemetry
