// What the engine reads of node selection: the probe events it turns into
// telemetry, the failure of a selection, a configuration's node naming and
// the node hash. Plain records in node selection's own terms.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vx::engine {

// One step of a selection or re-probe.
struct ProbeEvent {
  std::string step;  // "node_probe_http", "node_probe_udp", "node_selected", ...
  bool ok = false;
  std::string node_hash;
  std::string node_id;
  std::string config_generation_id;
  std::string exec_state;  // "started", "completed", "queued", "skipped_by_budget"
  std::string failure_class;
  int rank = 0;
  int64_t latency_ms = 0;
  int http_delay_ms = 0;
  int64_t queued_ms = 0;
  std::string error_code;
  int consecutive_fail = 0;
  int attempted = 0;
  std::string old_node_hash;
  std::string new_node_hash;
};

// How one selector member fared in a failed selection.
struct CandidateOutcome {
  std::string node_id;
  std::string exec_state;
  std::string failure_class;
};

// Rides on the error of a failed selection (find it with As<>).
struct NoUsableNodeError final : ErrorDetail {
  std::string config_generation_id;
  std::vector<CandidateOutcome> candidates;  // in member order
};

// A configuration's generation and the physical node of each outbound tag.
struct ConfigMetadata {
  std::string generation_id;
  std::map<std::string, std::string> node_ids;
};

// How node selection names a configuration (its generation) and a
// physical node (type, server and port); an absent function names nothing.
struct NodeNaming {
  std::function<std::string(std::string_view config)> config_generation_id;
  std::function<std::string(std::string_view type, std::string_view server, uint16_t port)>
      physical_node;
};

// The first 6 bytes of SHA-256 over the tag, as 12 lower-case hex digits:
// how events, lines and the status name a node.
std::string HashNodeTag(std::string_view tag);

}  // namespace vx::engine
