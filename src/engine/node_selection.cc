/*
 * Connects the failover manager to the engine's node selection. The selector forwards both calls
 * to a manager it owns, the factory builds such a selector for a given API address and
 * configuration, and the naming functions expose failover's hashes for configurations and nodes.
 */
#include "engine/node_selection.h"

#include <utility>

namespace vx::engine {
namespace {

class Failover final : public NodeSelector {
 public:
  explicit Failover(std::unique_ptr<failover::Manager> manager) : m_(std::move(manager)) {}
  Result<Selection> SelectInitial(const Context& ctx, const RouteProof& proof,
                                  const ProbeSink& emit) override {
    return m_->SelectInitial(ctx, proof, emit);
  }
  void RunPeriodic(const Context& ctx, const RouteProof& proof, const ProbeSink& emit) override {
    m_->RunPeriodic(ctx, proof, emit);
  }

 private:
  std::unique_ptr<failover::Manager> m_;
};

}  // namespace

NodeSelectorFactory FailoverNodeSelector(failover::ManagerOptions options,
                                         std::function<void(std::string_view line)> console) {
  // The lambda owns its options and console, so it can outlive this call and run repeatedly; every
  // call makes a separate manager.
  return [options = std::move(options), console = std::move(console)](
             std::string_view clash_api,
             const ConfigMetadata& metadata) -> std::shared_ptr<NodeSelector> {
    std::unique_ptr<failover::Manager> m =
        failover::NewWithConfig(clash_api, metadata.generation_id, metadata.node_ids, options);
    // An empty console function is not passed on, leaving the manager as it was built.
    if (console) m->set_console(console);
    return std::make_shared<Failover>(std::move(m));
  };
}

NodeNaming FailoverNodeNaming() {
  return {.config_generation_id =
              [](std::string_view config) { return failover::ConfigGenerationId(config); },
          .physical_node =
              [](std::string_view type, std::string_view server, uint16_t port) {
                return failover::HashPhysicalNode(type, server, port);
              }};
}

}  // namespace vx::engine
