// A one-shot signal: closed once, stays closed; waiters wake at the close
// or when their context ends.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace vx::modernhotspot {

class Signal {
 public:
  // True when this call closed it.
  bool Close() {
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    cv_.notify_all();
    return true;
  }
  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  // True once closed; false when `ctx` ended first.
  bool Wait(const Context& ctx) const {
    std::unique_lock lk(mu_);
    cv_.wait(lk, ctx.StopToken(), [this] { return closed_; });
    return closed_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool closed_ = false;
};

}  // namespace vx::modernhotspot
