#include "api/connection_tasks.h"

#include <thread>

namespace vx::api {

ConnectionTasks::~ConnectionTasks() { shutdown(); }

void ConnectionTasks::enqueue(std::function<void()> fn) {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return running_ < limit_; });
    ++running_;
  }
  // Detached, but never outliving the queue: shutdown (and so the
  // destructor) waits for the count to drop, and the thread touches the
  // queue last under its lock.
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(mu_);
    --running_;
    changed_.notify_all();
  }).detach();
}

void ConnectionTasks::shutdown() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace vx::api
