// What the engine uses of node selection: its records in the engine's
// names, the selector of a started proxy engine behind a small interface
// (so a connect can be driven with another), and how configurations and
// nodes are named.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "failover/manager.h"
#include "failover/node_identity.h"
#include "failover/probe_failure.h"
#include "failover/probe_types.h"

namespace vx::engine {

using ProbeEvent = failover::ProbeEvent;
using CandidateOutcome = failover::CandidateOutcome;
// Rides on the error of a failed selection (find it with As<>).
using NoUsableNodeError = failover::NoUsableNodeError;
// A configuration's generation and the physical node of each outbound tag.
using ConfigMetadata = failover::ConfigMetadata;
// The node a selection found.
using Selection = failover::Selection;
// Proves that traffic to the UDP probe's address leaves through the TUN
// adapter; called before each UDP probe of a node.
using RouteProof = failover::RouteProof;
// Receives each probe event (a copy); must not block for long.
using ProbeSink = failover::EmitFunc;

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

// Node selection's own selector, with its limits and console lines.
NodeSelectorFactory FailoverNodeSelector(failover::ManagerOptions options,
                                         std::function<void(std::string_view line)> console);

// How node selection names a configuration (its generation) and a
// physical node (type, server and port); an absent function names nothing.
struct NodeNaming {
  std::function<std::string(std::string_view config)> config_generation_id;
  std::function<std::string(std::string_view type, std::string_view server, uint16_t port)>
      physical_node;
};

// Node selection's naming.
NodeNaming FailoverNodeNaming();

// The first 6 bytes of SHA-256 over the tag, as 12 lower-case hex digits:
// how events, lines and the status name a node.
using failover::HashNodeTag;

}  // namespace vx::engine
