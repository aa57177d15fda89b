// The controller's locks, each knowing the thread that holds it, so that
// the rules between them can be checked: nothing calls out under `mu` or
// `intent_mu`, and whatever changes a journal, a TUN or the network runs
// with `op_mu` held by the calling thread.
//
// Order: op_mu, then intent_mu, then mu or recovery_mu.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace vx::wifi {

// A mutex (Lockable, for std::lock_guard and std::unique_lock) that
// records its holder.
class ThreadOwnedMutex {
 public:
  void lock() {
    mu_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
  }
  // Only the holder itself can see true: another thread's id is never
  // this thread's, whatever it reads.
  bool HeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

struct ControllerLocks {
  // Whole operations: connect, disconnect, teardowns, recovery, gateway
  // address changes.
  ThreadOwnedMutex op_mu;
  // The intent of connects and disconnects; held briefly.
  ThreadOwnedMutex intent_mu;
  // The status record and the attempt's fields; innermost, held briefly.
  ThreadOwnedMutex mu;
  // The quota recovery's generation and cancel.
  ThreadOwnedMutex recovery_mu;
};

}  // namespace vx::wifi
