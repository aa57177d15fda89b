// A one-slot mailbox: the newest value wins. Put never blocks and replaces
// a value nobody has read yet (latest status, latest configuration, "wake
// up and look"). Any number of threads may put and receive.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/doorbell.h"
#include "base/result.h"
#include "base/wait_errors.h"

namespace vx {

template <class T>
class Mailbox {
 public:
  // `bell`, when given, is rung after every Put; it must outlive the
  // mailbox.
  explicit Mailbox(Doorbell* bell = nullptr) : bell_(bell) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Stores `value`; true if it replaced an unread value (which is dropped).
  bool Put(T value) {
    bool replaced;
    {
      std::lock_guard lk(mu_);
      replaced = slot_.has_value();
      slot_ = std::move(value);
    }
    cv_.notify_all();
    if (bell_ != nullptr) bell_->Ring();
    return replaced;
  }

  // Takes the value if there is one.
  std::optional<T> TryReceive() {
    std::lock_guard lk(mu_);
    return Take();
  }

  bool HasValue() const {
    std::lock_guard lk(mu_);
    return slot_.has_value();
  }

  // Waits for a value, until `ctx` ends or `timeout` (if given) passes.
  // Errors: ctx.Err() once the context has ended (even if a value is
  // waiting: drain with TryReceive), WaitTimedOut() when the time is up.
  Result<T> Receive(const Context& ctx, std::optional<SteadyDuration> timeout = std::nullopt) {
    std::unique_lock lk(mu_);
    if (ctx.Done()) return ctx.Err();
    auto pred = [this] { return slot_.has_value(); };
    if (timeout) {
      cv_.wait_until(lk, ctx.StopToken(), SaturatingAdd(SteadyClock::now(), *timeout), pred);
    } else {
      cv_.wait(lk, ctx.StopToken(), pred);
    }
    if (ctx.Done()) return ctx.Err();
    if (slot_) return std::move(*Take());
    return WaitTimedOut();
  }

 private:
  std::optional<T> Take() {
    std::optional<T> out = std::move(slot_);
    slot_.reset();
    return out;
  }

  Doorbell* const bell_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> slot_;
};

}  // namespace vx
