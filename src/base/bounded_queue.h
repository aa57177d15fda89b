// A bounded FIFO queue between tasks. Putting never blocks: when the queue
// is full the new item is refused (the caller counts a drop). Close() ends
// it: puts are refused, receivers take what is left and then see
// QueueClosed(). Any number of threads may put and receive.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/doorbell.h"
#include "base/result.h"
#include "base/wait_errors.h"

namespace vx {

template <class T>
class BoundedQueue {
 public:
  // A capacity of 0 is taken as 1. `bell`, when given, is rung after every
  // accepted put and on Close(); it must outlive the queue.
  explicit BoundedQueue(size_t capacity, Doorbell* bell = nullptr)
      : capacity_(std::max<size_t>(capacity, 1)), bell_(bell) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `value`; false (the value is dropped) when full or closed.
  bool TryPut(T value) {
    {
      std::lock_guard lk(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_all();
    if (bell_ != nullptr) bell_->Ring();
    return true;
  }

  // Takes the oldest item if there is one (also after Close()).
  std::optional<T> TryReceive() {
    std::lock_guard lk(mu_);
    return Take();
  }

  // Waits for an item, until `ctx` ends or `timeout` (if given) passes.
  // Errors: ctx.Err() once the context has ended (even if items wait: drain
  // with TryReceive), QueueClosed() when closed and empty, WaitTimedOut()
  // when the time is up.
  Result<T> Receive(const Context& ctx, std::optional<SteadyDuration> timeout = std::nullopt) {
    std::unique_lock lk(mu_);
    if (ctx.Done()) return ctx.Err();
    auto pred = [this] { return !items_.empty() || closed_; };
    if (timeout) {
      cv_.wait_until(lk, ctx.StopToken(), SaturatingAdd(SteadyClock::now(), *timeout), pred);
    } else {
      cv_.wait(lk, ctx.StopToken(), pred);
    }
    if (ctx.Done()) return ctx.Err();
    if (!items_.empty()) return std::move(*Take());
    if (closed_) return QueueClosed();
    return WaitTimedOut();
  }

  // Refuses further puts and wakes every receiver. Idempotent.
  void Close() {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    if (bell_ != nullptr) bell_->Ring();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  std::optional<T> Take() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    return out;
  }

  const size_t capacity_;
  Doorbell* const bell_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vx
