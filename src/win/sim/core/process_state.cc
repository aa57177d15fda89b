/*
 * Keeps two lists of callbacks, filled by the constructors of static objects and run later in
 * registration order: one forgets per-process state, the other reacts to a machine just opened.
 */
#include "win/sim/core/process_state.h"

#include <utility>
#include <vector>

namespace vx::win::sim {
namespace {

using Forget = std::pair<void (*)(), ForgetsProcessState::Lock>;

// Filled while statics are made, before any call can run.
std::vector<Forget>& Forgets() {
  // A function's static is made on first use, so registrars in other source files can run first.
  static std::vector<Forget> forgets;
  return forgets;
}

std::vector<void (*)(const Machine&)>& OpenedHooks() {
  static std::vector<void (*)(const Machine&)> hooks;
  return hooks;
}

}  // namespace

NotesMachineOpened::NotesMachineOpened(void (*opened)(const Machine& m)) {
  OpenedHooks().push_back(opened);
}

void RunMachineOpenedHooks(const Machine& m) {
  for (auto* hook : OpenedHooks()) hook(m);
}

ForgetsProcessState::ForgetsProcessState(void (*forget)(), Lock lock) {
  Forgets().emplace_back(forget, lock);
}

void ForgetFamiliesProcessState(ForgetsProcessState::Lock lock) {
  for (const auto& [forget, when] : Forgets()) {
    if (when == lock) forget();
  }
}

}  // namespace vx::win::sim
