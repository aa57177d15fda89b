#include "engine/run_context.h"

namespace vx::engine {

std::shared_ptr<RunContext> RunContext::Derive(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  return std::shared_ptr<RunContext>(new RunContext(std::move(ctx), std::move(cancel)));
}

void RunContext::EndWith(const Context& caller) {
  std::stop_token token = caller.StopToken();
  if (!token.stop_possible()) return;
  // Runs on the task that ends the caller: only a cancel, lock-free.
  auto watch =
      std::make_unique<Watch>(std::move(token), std::function<void()>([this] { Cancel(); }));
  std::lock_guard lock(watch_mu_);
  watch_ = std::move(watch);
}

}  // namespace vx::engine
