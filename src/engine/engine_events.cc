/*
 * Builds the JSON extras of node and traffic events and hands them to the reporter. NodeProbeExtra
 * flattens one probe event, leaving out unset fields, and EmitNodeProbe sends the result under the
 * event's own step name. NoUsableNodeExtra digs the typed error out of a general one and lists its
 * candidates up to a fixed limit. Everything else reaches the reporter with a zero duration, as
 * these events carry their timings, if they have them, in the extras.
 */
#include "engine/engine_events.h"

#include <nlohmann/json.hpp>

#include "engine/engine.h"

namespace vx::engine {
namespace {

constexpr std::string_view kExecCompleted = "completed";
constexpr std::string_view kExecSkippedByBudget = "skipped_by_budget";

}  // namespace

telemetry::Extra NodeProbeExtra(const ProbeEvent& event) {
  telemetry::Extra out = telemetry::Extra::object();
  out["node_hash"] = event.node_hash;
  out["rank"] = event.rank;
  if (!event.node_id.empty()) out["node_id"] = event.node_id;
  if (!event.config_generation_id.empty()) {
    out["config_generation_id"] = event.config_generation_id;
  }
  if (!event.exec_state.empty()) out["exec_state"] = event.exec_state;
  if (!event.failure_class.empty()) out["failure_class"] = event.failure_class;
  // Zero counts as not measured here, so a delay of 0 is left out instead of being reported as
  // instant.
  if (event.http_delay_ms > 0) out["http_delay_ms"] = event.http_delay_ms;
  if (event.latency_ms > 0) out["latency_ms"] = event.latency_ms;
  // An exec_state shows that the probe went through scheduling, which makes a queue time of 0 a
  // real value worth sending.
  if (event.step == "node_probe_udp" && !event.exec_state.empty()) {
    out["queued_ms"] = event.queued_ms;
  }
  if (event.consecutive_fail > 0) out["consecutive_fail"] = event.consecutive_fail;
  if (event.attempted > 0) out["attempted"] = event.attempted;
  if (!event.old_node_hash.empty()) out["old_node_hash"] = event.old_node_hash;
  if (!event.new_node_hash.empty()) out["new_node_hash"] = event.new_node_hash;
  return out;
}

telemetry::Extra NoUsableNodeExtra(const Error& err) {
  telemetry::Extra out = telemetry::Extra::object();
  const NoUsableNodeError* none = As<NoUsableNodeError>(err);
  if (none == nullptr) return out;
  out["config_generation_id"] = none->config_generation_id;
  // Counts all candidates, not just the listed ones: with 40, this says 40, the list holds 32 and
  // candidates_truncated is set.
  out["candidate_count"] = none->candidates.size();
  telemetry::Extra list = telemetry::Extra::array();
  for (size_t i = 0; i < none->candidates.size() && i < kMaxReportedCandidates; ++i) {
    const CandidateOutcome& c = none->candidates[i];
    // The event carries only these two states; any other value, an empty one included, goes out as
    // "skipped_by_budget".
    const bool known = c.exec_state == kExecCompleted || c.exec_state == kExecSkippedByBudget;
    telemetry::Extra item = telemetry::Extra::object();
    item["node_id"] = c.node_id;
    item["exec_state"] = known ? c.exec_state : std::string(kExecSkippedByBudget);
    // Tests the original state, so a candidate whose state was replaced above never carries a
    // failure class.
    if (c.exec_state == kExecCompleted && !c.failure_class.empty()) {
      item["failure_class"] = c.failure_class;
    }
    list.push_back(std::move(item));
  }
  out["node_candidates"] = std::move(list);
  if (none->candidates.size() > kMaxReportedCandidates) out["candidates_truncated"] = true;
  return out;
}

void Engine::EmitNodeProbe(const ProbeEvent& event) const {
  tel_.Emit(event.step, event.ok ? telemetry::kResultOk : telemetry::kResultFail, event.error_code,
            "", SteadyDuration::zero(), NodeProbeExtra(event));
}

void Engine::EmitTrafficReport(bool ok, std::string_view code, const Error& err, int64_t delta,
                               int64_t total, bool deduplicated) const {
  telemetry::Extra extra = telemetry::Extra::object();
  extra["delta"] = delta;
  extra["total"] = total;
  extra["deduplicated"] = deduplicated;
  tel_.Emit("traffic_report", ok ? telemetry::kResultOk : telemetry::kResultFail, code,
            err ? err.text() : std::string(), SteadyDuration::zero(), extra);
}

}  // namespace vx::engine
