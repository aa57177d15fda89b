#include "vx-engine/end_session_guard.h"

#include <thread>

namespace vx::cmd {

void EndSessionGuard::Trigger() {
  if (once_.exchange(true)) return;
  // The session may end, or the process with it, before the action does:
  // nobody waits for it.
  if (fn_) std::thread(fn_).detach();
}

std::shared_ptr<EndSessionGuard> NewEndSessionGuard(std::function<void()> fn) {
  return std::make_shared<EndSessionGuard>(std::move(fn));
}

}  // namespace vx::cmd
