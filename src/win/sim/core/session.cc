#include "win/sim/core/session.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "win/errors.h"
#include "win/sim/core/faults.h"
#include "win/sim/core/held_calls.h"
#include "win/sim/core/process_state.h"

namespace vx::win::sim {
namespace {

// The machine this process last used; guarded by ProcessMutex.
std::shared_ptr<Machine>& CachedMachine() {
  static std::shared_ptr<Machine> m;
  return m;
}

// Called with or without the process mutex (a refused relock).
void ReportOnce(const std::string& dir, const std::string& why) {
  static std::mutex mu;
  static std::set<std::string> reported;
  std::lock_guard lock(mu);
  if (reported.insert(dir + "\n" + why).second) {
    std::fprintf(stderr, "vx sim: cannot open the machine in %s: %s\n", dir.c_str(), why.c_str());
  }
}

// Whether the cached machine, whose mutex the caller holds, is still the
// one in its folder: someone may have made a new machine there, or removed
// the folder (its lock file is gone then). The host is asked about the
// lock file only when the last answer is older than kFolderTrust.
bool StillCurrent(const Machine& m) {
  if (m.store_counts.Of(kDescriptionFile) != m.made) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - m.lock_seen < kFolderTrust) return true;
  struct stat st {};
  if (::fstat(m.lock.get(), &st) != 0 || st.st_nlink == 0) return false;
  m.lock_seen = now;
  return true;
}

// A fresh machine object for `dir`, its mutex held; makes the default
// machine when the folder is blank.
std::string OpenFresh(const std::string& dir, std::shared_ptr<Machine>* out) {
  auto m = std::make_shared<Machine>();
  if (std::string err = OpenMachineLock(dir, m.get()); !err.empty()) return err;
  struct stat st {};
  if (::stat(MachineFile(*m, kDescriptionFile).c_str(), &st) != 0) {
    OutwaitFolderTrust();
    if (!MachineFolderIsBlank(dir)) return "the folder holds something that is not a machine";
    if (std::string err = WriteNewMachine(*m, MachineTraits{}); !err.empty()) return err;
  }
  if (std::string err = LoadMachine(m.get()); !err.empty()) return err;
  RunMachineOpenedHooks(*m);
  *out = std::move(m);
  return {};
}

}  // namespace

std::mutex& ProcessMutex() {
  static std::mutex mu;
  return mu;
}

void ForgetMachine() { CachedMachine().reset(); }

void Session::Unlock() {
  if (locked_) {
    machine_->mutex.Unlock();
    locked_ = false;
  }
  if (process_lock_.owns_lock()) process_lock_.unlock();
}

bool Session::Relock() {
  process_lock_.lock();
  if (!machine_->mutex.Lock()) {
    process_lock_.unlock();
    return false;
  }
  locked_ = true;
  return true;
}

void Session::Fail(DWORD error, bool faulted) {
  Unlock();
  error_ = error;
  faulted_ = faulted;
}

Session OpenSession() {
  Session s;
  std::string dir = MachineDirFromEnvironment();
  if (dir.empty()) {
    ReportOnce(std::string(kMachineEnv), "the variable is not set");
    s.Fail(ERROR_GEN_FAILURE);
    return s;
  }
  s.process_lock_ = std::unique_lock(ProcessMutex());
  std::shared_ptr<Machine>& cached = CachedMachine();
  // A cached lock the host refuses is dropped like a stale one: opening
  // afresh either locks or reports why not.
  if (cached && cached->dir == dir && cached->mutex.Lock()) {
    if (StillCurrent(*cached)) {
      s.machine_ = cached;
      s.locked_ = true;
      return s;
    }
    cached->mutex.Unlock();
  }
  cached.reset();
  std::shared_ptr<Machine> fresh;
  if (std::string err = OpenFresh(dir, &fresh); !err.empty()) {
    ReportOnce(dir, err);
    s.Fail(ERROR_GEN_FAILURE);
    return s;
  }
  cached = fresh;
  s.machine_ = std::move(fresh);
  s.locked_ = true;
  return s;
}

Session BeginCall(std::string_view function, std::string_view argument) {
  Session s = OpenSession();
  if (s.error()) return s;
  FaultHit hit = TakeFault(s.machine(), function, argument);
  if (!hit.matched) return s;
  if (hit.hold || hit.delay_ms > 0) {
    std::string marker = hit.hold ? MarkHeldCall(s.machine(), function, argument) : "";
    s.Unlock();
    WaitUntilReleased(marker);
    if (hit.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit.delay_ms));
    if (hit.error == 0 && !s.Relock()) {
      ReportOnce(s.machine().dir, "the machine lock was refused");
      s.Fail(ERROR_GEN_FAILURE);
      return s;
    }
  }
  if (hit.error != 0) s.Fail(hit.error, true);
  return s;
}

}  // namespace vx::win::sim
