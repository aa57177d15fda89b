// The tasks one object starts and owns: each gets a child of the group's
// life context, and the group's end cancels that context and joins every
// task. A task bounds its own work with its deadlines; ending the life
// context asks it to stop early.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/context.h"

namespace vx::wifi {

class TaskGroup {
 public:
  TaskGroup() { std::tie(life_, cancel_) = WithCancel(Context()); }
  ~TaskGroup() { Stop(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context every task's own derives from; ended by Stop.
  const Context& life() const { return life_; }

  // Runs `body` on a task of its own with the life context; after Stop,
  // nothing is started (false). Finished tasks are joined here.
  bool Start(std::function<void(const Context& life)> body) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    Prune();
    auto done = std::make_shared<std::atomic<bool>>(false);
    Context life = life_;
    tasks_.push_back(Task{done, std::jthread([body = std::move(body), life, done] {
                            body(life);
                            done->store(true);
                          })});
    return true;
  }

  // Cancels the life context and joins every task. Never call it from a
  // task of the group.
  void Stop() {
    std::list<Task> tasks;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      cancel_.Cancel();
      tasks.swap(tasks_);
    }
    tasks.clear();  // joins
  }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  // mu_ held.
  void Prune() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        it = tasks_.erase(it);  // joins a task that has returned
      } else {
        ++it;
      }
    }
  }

  Context life_;
  Canceller cancel_;
  std::mutex mu_;
  bool stopped_ = false;
  std::list<Task> tasks_;
};

}  // namespace vx::wifi
