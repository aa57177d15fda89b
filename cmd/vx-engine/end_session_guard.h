// The once-only end-session guard of an app window: the window's
// session-end messages and its creation watchdog share it, so the action
// (the controller's disconnect) starts at most once, whichever comes first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace vx::cmd {

class EndSessionGuard {
 public:
  explicit EndSessionGuard(std::function<void()> fn) : fn_(std::move(fn)) {}
  EndSessionGuard(const EndSessionGuard&) = delete;
  EndSessionGuard& operator=(const EndSessionGuard&) = delete;

  // The first call starts the action on a task of its own and returns at
  // once; later calls do nothing. Safe from any thread, a window procedure
  // included.
  void Trigger();

 private:
  std::atomic<bool> once_{false};
  const std::function<void()> fn_;
};

std::shared_ptr<EndSessionGuard> NewEndSessionGuard(std::function<void()> fn);

}  // namespace vx::cmd
