#include "engine/run_context.h"

namespace vx::engine {

std::shared_ptr<RunContext> RunContext::Derive(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  return std::shared_ptr<RunContext>(new RunContext(std::move(ctx), std::move(cancel)));
}

}  // namespace vx::engine
