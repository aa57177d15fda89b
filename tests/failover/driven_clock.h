// A clock for a Manager that moves only when the test says.
#pragma once

#include <condition_variable>
#include <mutex>

#include "failover/manager.h"

namespace vx::failover::testing {

// Time moves only when the test says; Tick waits until the manager is
// asleep again, so each tick's work is done when it returns.
class DrivenClock {
 public:
  ManagerClock clock() {
    return {.now =
                [this] {
                  std::lock_guard lock(mu_);
                  return now_;
                },
            .sleep_until = [this](const Context& ctx, SteadyTime until) -> Error {
              // Before the lock: a context already ended runs it at once.
              std::stop_callback wake(ctx.StopToken(), [this] {
                std::lock_guard l(mu_);
                cv_.notify_all();
              });
              std::unique_lock lock(mu_);
              ++sleeps_;
              cv_.notify_all();
              cv_.wait(lock, [&] { return now_ >= until || ctx.Done(); });
              return ctx.Err();
            }};
  }
  bool WaitAsleep(int sleeps) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_ >= sleeps; });
  }
  bool Tick(SteadyDuration d) {
    std::unique_lock lock(mu_);
    const int seen = sleeps_;
    now_ += d;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_ > seen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  SteadyTime now_ = SteadyClock::now();
  int sleeps_ = 0;
};

}  // namespace vx::failover::testing
