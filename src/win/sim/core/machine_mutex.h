// The machine lock every call of every process takes: a process-shared,
// robust mutex in the second page of the lock file. Taking it when nobody
// holds it costs no host call (an flock costs two per call). A process
// killed while holding it leaves it to the next taker, who carries on:
// every store of a state file is one rename or one whole appended line
// (state_journal.h), so the killed call's change is either made or not. The
// flock on the lock file only guards setting the mutex up.
#pragma once

#include <pthread.h>

#include <string>

namespace vx::win::sim {

class MachineMutex {
 public:
  MachineMutex() = default;
  MachineMutex(const MachineMutex&) = delete;
  MachineMutex& operator=(const MachineMutex&) = delete;
  ~MachineMutex();

  // Maps the mutex from the lock file `fd`, whose flock the caller holds,
  // and sets it up when no process did yet. "" or what went wrong.
  std::string Map(int fd);
  // False when the host refuses it; nothing is held then. The caller holds
  // the process mutex, which also guards held().
  bool Lock() const;
  void Unlock() const;
  bool held() const { return held_; }

 private:
  struct Shared;
  Shared* shared_ = nullptr;
  mutable bool held_ = false;
};

}  // namespace vx::win::sim
