// What a family keeps per process beyond the machine (its token, above
// all), forgotten when the process starts afresh as far as the machine can
// tell (ResetProcessState). A family declares what it forgets with one
// static ForgetsProcessState in the file that keeps the state: linked in
// whenever the state can exist.
#pragma once

namespace vx::win::sim {

class ForgetsProcessState {
 public:
  // When the forget runs: with the process mutex held, or before it is
  // taken (state whose own threads may be waiting for that mutex).
  enum class Lock { kHeld, kNotYet };
  explicit ForgetsProcessState(void (*forget)(), Lock lock = Lock::kHeld);
};

// Runs every family's forget of that kind; the caller holds the process
// mutex for kHeld and must not for kNotYet.
void ForgetFamiliesProcessState(ForgetsProcessState::Lock lock);

struct Machine;

// What a family does when this process opens a machine afresh (its first
// call there, or the first after the process started afresh): declared by
// one static NotesMachineOpened, run with the machine locked before the
// call goes on. A hook that fails says so on standard error; the call
// goes on regardless.
class NotesMachineOpened {
 public:
  explicit NotesMachineOpened(void (*opened)(const Machine& m));
};
void RunMachineOpenedHooks(const Machine& m);

}  // namespace vx::win::sim
