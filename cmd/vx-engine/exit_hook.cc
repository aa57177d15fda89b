#include "vx-engine/exit_hook.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "vx-engine/interrupt_context.h"
#include "win/console.h"

namespace vx::cmd {
namespace {

// The console exit state: the action, its limit and whether it ran.
struct ExitState {
  std::mutex mu;
  std::function<void()> action;
  SteadyDuration limit = kExitActionLimit;
  bool done = false;
};

ExitState& TheExitState() {
  static ExitState* state = new ExitState;  // used by console threads until the end
  return *state;
}

// The action's end, shared with its task, which may outlive the wait.
struct Finished {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

void InstallExitHook(std::function<void()> action, SteadyDuration limit) {
  // The interrupt contexts' handler must stay older than this one.
  InstallInterruptRelay();
  {
    ExitState& s = TheExitState();
    std::lock_guard lock(s.mu);
    s.action = std::move(action);
    s.limit = limit;
  }
  (void)win::SetConsoleCtrlHandler(&CtrlHandler, true);
}

bool CtrlHandler(win::DWORD ctrl_type) {
  if (ctrl_type != win::CTRL_CLOSE_EVENT && ctrl_type != win::CTRL_LOGOFF_EVENT &&
      ctrl_type != win::CTRL_SHUTDOWN_EVENT) {
    return false;
  }
  RunExitDown();
  return true;
}

void RunExitDown() {
  std::function<void()> action;
  SteadyDuration limit;
  {
    // Held only to test and set: a later event is answered at once while
    // the first one waits below.
    ExitState& s = TheExitState();
    std::lock_guard lock(s.mu);
    if (s.done) return;
    s.done = true;
    action = s.action;
    limit = s.limit;
  }
  if (!action) return;
  auto finished = std::make_shared<Finished>();
  std::thread([action = std::move(action), finished] {
    action();
    std::lock_guard lock(finished->mu);
    finished->done = true;
    finished->changed.notify_all();
  }).detach();
  std::unique_lock lock(finished->mu);
  finished->changed.wait_for(lock, limit, [&] { return finished->done; });
}

}  // namespace vx::cmd
