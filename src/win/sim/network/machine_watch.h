// A thread of the machine's own that follows what any process changes on
// the machine: it runs its step at once and again whenever the machine
// folder changes (inotify), at the latest after each recheck period, until
// it is cancelled (a stop signal of its own, an eventfd). The machine's
// change notifications are built on it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "win/sim/core/unique_fd.h"

namespace vx::win::sim {

class MachineWatch {
 public:
  explicit MachineWatch(std::string dir);
  MachineWatch(const MachineWatch&) = delete;
  MachineWatch& operator=(const MachineWatch&) = delete;

  // Whether its stop signal could be made; Start only then.
  bool ready() const { return stop_.valid(); }
  // The step keeps alive whatever it needs, this watch included.
  void Start(std::function<void()> step, std::chrono::milliseconds recheck);
  // True from the first Cancel on: a step stops at its next check.
  bool cancelled() const { return cancelled_.load(); }
  // Ends the thread and waits for a step under way, unless called from the
  // step itself, whose thread then ends by itself after it.
  void Cancel();

 private:
  void Run(const std::function<void()>& step, std::chrono::milliseconds recheck);

  const std::string dir_;
  UniqueFd stop_;
  std::atomic<bool> cancelled_{false};
  std::thread worker_;
};

}  // namespace vx::win::sim
