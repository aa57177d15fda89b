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

}  // namespace vx::win::sim
