// What the engine reads of node selection: the probe events it turns into
// telemetry, the failure of a selection, a configuration's node naming and
// the node hash. Plain records in node selection's own terms.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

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

// The node a selection found.
struct Selection {
  std::string node_hash;
  std::string node_id;
  std::string config_generation_id;
  int rank = 0;  // place in the delay order of the members that passed HTTP
  int http_delay_ms = 0;
  SteadyDuration udp_latency{};
};

// Proves that traffic to the UDP probe's address leaves through the TUN
// adapter; called before each UDP probe of a node.
using RouteProof = std::function<Error(const Context&)>;
// Receives each probe event (a copy); must not block for long.
using ProbeSink = std::function<void(const ProbeEvent&)>;

// Picks the node that carries the traffic: once per connect, then a
// re-probe of it until the connection ends. One per running proxy engine;
// the two are never called at the same time.
class NodeSelector {
 public:
  virtual ~NodeSelector() = default;
  // A node that passed both probes, the selector switched to it; else an
  // error carrying a NoUsableNodeError.
  virtual Result<Selection> SelectInitial(const Context& ctx, const RouteProof& proof,
                                          const ProbeSink& emit) = 0;
  // Re-probes the current node until `ctx` ends, switching after repeated
  // failures.
  virtual void RunPeriodic(const Context& ctx, const RouteProof& proof, const ProbeSink& emit) = 0;
};

// Makes the selector of a started proxy engine from its local API address
// and the configuration's node naming.
using NodeSelectorFactory = std::function<std::shared_ptr<NodeSelector>(
    std::string_view clash_api, const ConfigMetadata& metadata)>;

// Until node selection is part of this program: every selection fails
// ("node selection is not available") and the re-probe only waits.
std::shared_ptr<NodeSelector> UnavailableNodeSelector(std::string_view clash_api,
                                                      const ConfigMetadata& metadata);

// The first 6 bytes of SHA-256 over the tag, as 12 lower-case hex digits:
// how events, lines and the status name a node.
std::string HashNodeTag(std::string_view tag);

}  // namespace vx::engine
