// The server's connections, each on a thread of its own, at most a fixed
// number at once: a "/up" that holds its connection for a whole connect
// attempt, and idle keep-alive connections, never lock the page's status
// polls out the way a small fixed pool would. Past the limit the accept
// loop waits, and new connections wait in the listen queue.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace vx::api {

inline constexpr size_t kMaxConnections = 64;

class ConnectionTasks : public httplib::TaskQueue {
 public:
  explicit ConnectionTasks(size_t limit = kMaxConnections) : limit_(limit) {}
  ~ConnectionTasks() override;

  // Blocks while `limit` connections are served.
  void enqueue(std::function<void()> fn) override;
  // Waits until every connection has ended.
  void shutdown() override;

 private:
  const size_t limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  size_t running_ = 0;  // guarded by mu_
};

}  // namespace vx::api
