// A call's hold on the machine. Every facade function starts with
// BeginCall(name, main argument): it finds the machine (making a default
// one in a blank folder), takes the machine lock, and obeys the fault
// table. The lock is held until the session ends, so each call sees what
// earlier calls of any process left and no other call interleaves. A lock
// the host refuses fails the call with ERROR_GEN_FAILURE: no call ever
// runs unlocked.
//
// The lock is two locks: a process-wide mutex and the machine mutex all
// processes share (machine_mutex.h). The process mutex also guards every
// piece of per-process state (handle table, token, machine cache).
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

class Session {
 public:
  Session() = default;
  Session(Session&& o) noexcept
      : machine_(std::move(o.machine_)),
        process_lock_(std::move(o.process_lock_)),
        locked_(std::exchange(o.locked_, false)),
        error_(o.error_),
        faulted_(o.faulted_) {}
  Session& operator=(Session&&) = delete;
  ~Session() { Unlock(); }

  // Non-zero: the call must fail with this error (the machine could not be
  // opened, or a fault said so). The lock is already released then.
  DWORD error() const { return error_; }
  // Whether error() is a declared fault's rather than the machine's own.
  bool faulted() const { return faulted_; }
  const Machine& machine() const { return *machine_; }

  // Lets the machine go before the call ends, for host work that needs none
  // of it (waiting for the disk): other calls go on meanwhile. machine()
  // stays readable.
  void Release() { Unlock(); }

 private:
  friend Session OpenSession();
  friend Session BeginCall(std::string_view, std::string_view);
  void Unlock();
  // False when the machine mutex was refused; nothing is locked then.
  bool Relock();
  void Fail(DWORD error, bool faulted = false);

  std::shared_ptr<Machine> machine_;
  std::unique_lock<std::mutex> process_lock_;
  bool locked_ = false;
  DWORD error_ = 0;
  bool faulted_ = false;
};

// Opens and locks the machine without consulting the fault table: for the
// test API and the sim's own bookkeeping.
Session OpenSession();
// Opens and locks the machine, then obeys the first fault declared for
// `function` and `argument`: its hold and its delay are waited out with
// the lock released.
Session BeginCall(std::string_view function, std::string_view argument);

std::mutex& ProcessMutex();
// Drops the cached machine (its lock file descriptor); the caller holds
// ProcessMutex.
void ForgetMachine();

}  // namespace vx::win::sim
