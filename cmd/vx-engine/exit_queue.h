// The app's exit queue: one slot that "/exit" fills without waiting and
// that only the browser fallback's wait reads.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace vx::cmd {

class ExitQueue {
 public:
  // Fills the slot; a full slot stays as it is.
  void Put() {
    {
      std::lock_guard lock(mu_);
      full_ = true;
    }
    changed_.notify_all();
  }
  // Until the slot is filled (true) or `ctx` ends (false).
  bool Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    return changed_.wait(lock, ctx.StopToken(), [&] { return full_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  bool full_ = false;
};

}  // namespace vx::cmd
