// The records of a selection: the events reported step by step, each
// member's outcome, a configuration's node naming and the chosen node.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vx::failover {

// Exec states.
inline constexpr const char* kStarted = "started";
inline constexpr const char* kCompleted = "completed";
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kSkippedByBudget = "skipped_by_budget";

// One step of a selection or re-probe.
struct ProbeEvent {
  std::string step;  // "node_probe_http", "node_probe_udp", "node_selected", ...
  bool ok = false;
  std::string node_hash;
  std::string node_id;
  std::string config_generation_id;
  std::string exec_state;
  std::string failure_class;  // "" on success
  int rank = 0;               // 1-based place in the delay order; 0 unranked
  std::int64_t latency_ms = 0;
  int http_delay_ms = 0;
  std::int64_t queued_ms = 0;
  std::string error_code;
  int consecutive_fail = 0;  // periodic steps
  int attempted = 0;         // switch steps
  std::string old_node_hash;
  std::string new_node_hash;

  bool operator==(const ProbeEvent&) const = default;
};

// Receives its own copy of each event; must not block for long.
using EmitFunc = std::function<void(ProbeEvent)>;
// Proves that the time probe's traffic leaves through the TUN adapter.
using RouteProof = std::function<Error(const Context&)>;

// How one selector member fared, in member order.
struct CandidateOutcome {
  std::string node_id;
  std::string exec_state;
  std::string failure_class;

  bool operator==(const CandidateOutcome&) const = default;
};

// A configuration's generation and the physical node of each outbound tag.
struct ConfigMetadata {
  std::string generation_id;
  std::map<std::string, std::string> node_ids;
};

// The member a successful selection chose.
struct Selection {
  std::string node_hash;
  std::string node_id;
  std::string config_generation_id;
  int rank = 0;  // in the delay order of the members that passed the delay test
  int http_delay_ms = 0;
  SteadyDuration udp_latency{};
};

}  // namespace vx::failover
