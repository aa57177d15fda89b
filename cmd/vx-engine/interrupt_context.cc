#include "vx-engine/interrupt_context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "win/console.h"

namespace vx::cmd {
namespace {

// The signals of the live interrupt contexts.
struct Listeners {
  std::mutex mu;
  std::vector<std::shared_ptr<Canceller>> live;
};

Listeners& TheListeners() {
  static Listeners* listeners = new Listeners;  // heard by console threads until the end
  return *listeners;
}

// How many contexts the signal ended.
std::size_t SignalAll() {
  std::vector<std::shared_ptr<Canceller>> live;
  {
    Listeners& l = TheListeners();
    std::lock_guard lock(l.mu);
    live = l.live;
  }
  // Outside the lock: a context's stop callbacks run here.
  for (const auto& signal : live) signal->Cancel();
  return live.size();
}

bool Relay(win::DWORD ctrl_type) {
  const bool terminate = ctrl_type == win::CTRL_CLOSE_EVENT ||
                         ctrl_type == win::CTRL_LOGOFF_EVENT ||
                         ctrl_type == win::CTRL_SHUTDOWN_EVENT;
  if (!terminate && ctrl_type != win::CTRL_C_EVENT && ctrl_type != win::CTRL_BREAK_EVENT) {
    return false;
  }
  if (SignalAll() == 0) return false;
  // The console ends the process once this answers: the mode's own stop,
  // which ends it, runs first (or the console's few seconds run out).
  while (terminate) std::this_thread::sleep_for(std::chrono::hours(1));
  return true;
}

}  // namespace

void InstallInterruptRelay() {
  static std::once_flag installed;
  std::call_once(installed, [] { (void)win::SetConsoleCtrlHandler(&Relay, true); });
}

InterruptContext::InterruptContext(SteadyDuration limit, std::function<void()> on_signal) {
  InstallInterruptRelay();
  auto [signalled, cancel] = WithCancel(Context());
  signalled_ = signalled;
  signal_ = std::make_shared<Canceller>(std::move(cancel));
  ctx_ = signalled;
  if (limit > SteadyDuration::zero()) {
    auto [limited, limit_cancel] = WithTimeout(signalled, limit);
    ctx_ = limited;
    limit_ = std::move(limit_cancel);
  }
  {
    Listeners& l = TheListeners();
    std::lock_guard lock(l.mu);
    l.live.push_back(signal_);
  }
  if (!on_signal) return;
  watcher_ = std::jthread(
      [signalled = signalled_, on_signal = std::move(on_signal)](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any woken;
        std::stop_callback wake(signalled.StopToken(), [&] {
          std::lock_guard lock(mu);
          woken.notify_all();
        });
        {
          std::unique_lock lock(mu);
          if (!woken.wait(lock, stop, [&] { return signalled.Done(); })) return;
        }
        on_signal();
      });
}

InterruptContext::~InterruptContext() {
  {
    Listeners& l = TheListeners();
    std::lock_guard lock(l.mu);
    std::erase(l.live, signal_);
  }
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

}  // namespace vx::cmd
