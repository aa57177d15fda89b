// The queue on which a network status subscription hands out change
// generations: one slot, the newest value replacing an unread older one,
// so the producer (a system callback) never blocks; Close() ends it, and a
// closed queue ends every wait at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/result.h"
#include "base/wait_errors.h"

namespace vx::modernhotspot {

class ChangeQueue {
 public:
  ChangeQueue() = default;
  ChangeQueue(const ChangeQueue&) = delete;
  ChangeQueue& operator=(const ChangeQueue&) = delete;

  // Stores `generation`, dropping an unread one; ignored once closed.
  void Offer(uint64_t generation) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      slot_ = generation;
    }
    cv_.notify_all();
  }

  // Idempotent; a value still unread can be taken afterwards.
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  std::optional<uint64_t> TryReceive() {
    std::lock_guard lk(mu_);
    return Take();
  }

  // Waits for a value until `ctx` ends or `timeout` (if given) passes.
  // Errors: ctx.Err(), QueueClosed() once closed and empty, WaitTimedOut().
  Result<uint64_t> Receive(const Context& ctx,
                           std::optional<SteadyDuration> timeout = std::nullopt) {
    std::unique_lock lk(mu_);
    if (ctx.Done()) return ctx.Err();
    auto pred = [this] { return slot_.has_value() || closed_; };
    if (timeout) {
      cv_.wait_until(lk, ctx.StopToken(), SaturatingAdd(SteadyClock::now(), *timeout), pred);
    } else {
      cv_.wait(lk, ctx.StopToken(), pred);
    }
    if (ctx.Done()) return ctx.Err();
    if (slot_) return *Take();
    if (closed_) return QueueClosed();
    return WaitTimedOut();
  }

 private:
  std::optional<uint64_t> Take() {
    std::optional<uint64_t> out = slot_;
    slot_.reset();
    return out;
  }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<uint64_t> slot_;
  bool closed_ = false;
};

}  // namespace vx::modernhotspot
