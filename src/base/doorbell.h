// An auto-reset "something happened" signal, for select-style waiting: the
// sources a task listens to (mailboxes, queues, callbacks) ring one shared
// Doorbell; the task waits on it together with its context, and after each
// wake-up drains every source with its non-blocking calls (rings coalesce:
// many rings before a wait are one wake-up).
//
//   vx::Doorbell bell;
//   vx::Mailbox<Status> status(&bell);
//   vx::BoundedQueue<Event> events(64, &bell);
//   for (;;) {
//     auto w = bell.Wait(ctx);
//     if (w.context_done) return ctx.Err();
//     while (auto s = status.TryReceive()) ...;
//     while (auto e = events.TryReceive()) ...;
//   }
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace vx {

class Doorbell {
 public:
  // What ended a Wait. `rung` and `context_done` are reported as found at
  // return and may both be true (a pending ring is consumed either way);
  // `timed_out` only when neither holds.
  struct WaitResult {
    bool rung = false;
    bool timed_out = false;
    bool context_done = false;
  };

  Doorbell() = default;
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Marks the bell rung and wakes the waiter. Never waits for anyone (it
  // takes the bell's own lock for a few instructions); callable from any
  // thread, including stop callbacks.
  void Ring() {
    {
      std::lock_guard lk(mu_);
      rung_ = true;
    }
    cv_.notify_all();
  }

  // Consumes a pending ring without waiting; true if there was one.
  bool TryConsume() {
    std::lock_guard lk(mu_);
    bool was = rung_;
    rung_ = false;
    return was;
  }

  // Waits until the bell is rung, `ctx` ends or `deadline` (if given)
  // passes. Returns at once if a ring is pending or `ctx` has ended.
  WaitResult Wait(const Context& ctx, std::optional<SteadyTime> deadline = std::nullopt) {
    std::unique_lock lk(mu_);
    auto pred = [this] { return rung_; };
    if (deadline && *deadline != SteadyTime::max()) {
      cv_.wait_until(lk, ctx.StopToken(), *deadline, pred);
    } else {
      cv_.wait(lk, ctx.StopToken(), pred);
    }
    WaitResult r;
    r.rung = rung_;
    rung_ = false;
    r.context_done = ctx.Done();
    r.timed_out = !r.rung && !r.context_done;
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool rung_ = false;
};

}  // namespace vx
