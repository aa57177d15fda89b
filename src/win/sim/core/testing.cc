/*
 * Lets a test make and steer the simulated machine. Apart from CreateMachine and
 * ResetProcessState, which take the process mutex themselves, the calls open a session, do their
 * work on its machine and give up if the session has an error. Functions that return nothing print
 * failures of the work to standard error.
 */
#include "win/sim/core/testing.h"

#include <cstdio>
#include <thread>

#include "win/errors.h"
#include "win/sim/core/faults.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/held_calls.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/process_state.h"
#include "win/sim/core/session.h"

namespace vx::win::sim {
namespace {

void Complain(const std::string& what) {
  if (!what.empty()) std::fprintf(stderr, "vx sim: %s\n", what.c_str());
}

}  // namespace

std::string CreateMachine(const std::string& dir, const MachineTraits& traits) {
  std::lock_guard process_lock(ProcessMutex());
  Machine m;
  // The lock is opened before the folder is judged blank, and the new machine is written through
  // the same `m`.
  if (std::string err = OpenMachineLock(dir, &m); !err.empty()) return err;
  OutwaitFolderTrust();
  if (!MachineFolderIsBlank(dir)) return dir + " is not empty";
  return WriteNewMachine(m, traits);
}

void InjectFault(const Fault& fault) {
  Session s = OpenSession();
  if (!s.error()) Complain(AddFault(s.machine(), fault));
}

void ClearFaults() {
  Session s = OpenSession();
  if (s.error()) return;
  Complain(RemoveFaults(s.machine()));
  Complain(ReleaseHeldCalls(s.machine(), ""));
}

bool WaitForHeldCalls(std::string_view function, int n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      // Scoped to this block so that the session is not kept through the sleep, when the awaited
      // calls need to get in.
      Session s = OpenSession();
      if (s.error()) return false;
      if (CountHeldCalls(s.machine(), function) >= n) return true;
    }
    // Tested after the count, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ReleaseHeldCalls(std::string_view function) {
  Session s = OpenSession();
  if (!s.error()) Complain(ReleaseHeldCalls(s.machine(), function));
}

void ResetProcessState() {
  // Families are told twice: here before the process mutex is taken, and again under it once the
  // handles are gone. The cached machine is dropped last.
  ForgetFamiliesProcessState(ForgetsProcessState::Lock::kNotYet);
  std::lock_guard lock(ProcessMutex());
  ForgetHandles();
  ForgetFamiliesProcessState(ForgetsProcessState::Lock::kHeld);
  ForgetMachine();
}

std::string HostPath(std::string_view windows_path) {
  Session s = OpenSession();
  if (s.error()) return {};
  auto host = MapPathLeniently(s.machine(), windows_path);
  return host.ok() ? host.value : std::string();
}

}  // namespace vx::win::sim
