/*
 * Gives a scope its own simulated machine in a temporary folder, found through an environment
 * variable. The constructor saves the previous variable and environment before switching, and the
 * destructor puts them back. Both reset the process state after the switch, so that nothing held
 * for one machine carries over to the other.
 */
#include "support/sim_machine.h"

#include <stdlib.h>

#include <filesystem>

#include "win/environment.h"
#include "win/sim/system/environment_testing.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::testing {

ScopedSimMachine::ScopedSimMachine(const win::sim::MachineTraits& traits) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vx-sim-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  std::string err = win::sim::CreateMachine(dir_, traits);
  if (!err.empty()) ADD_FAILURE() << "CreateMachine: " << err;
  // Copied, since setenv may invalidate getenv's pointer. Left empty when unset, which tells the
  // destructor to unset the variable again.
  if (const char* old = ::getenv(win::sim::kMachineEnv)) saved_machine_ = old;
  ::setenv(win::sim::kMachineEnv, dir_.c_str(), 1);
  saved_env_ = win::sim::StartStandardEnvironmentAfresh();
  win::sim::ResetProcessState();
}

ScopedSimMachine::~ScopedSimMachine() {
  // A call through a released runtime reference, or an HSTRING used after
  // it was deleted, fails the case that did it.
  for (const std::string& what : win::sim::TakeRuntimeViolations()) {
    ADD_FAILURE() << "Windows Runtime misuse: " << what;
  }
  win::sim::RestoreStandardEnvironment(saved_env_);
  if (saved_machine_) {
    ::setenv(win::sim::kMachineEnv, saved_machine_->c_str(), 1);
  } else {
    ::unsetenv(win::sim::kMachineEnv);
  }
  win::sim::ResetProcessState();
  // Removed after the reset has closed the handles. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void SetEnvironment(const char* name, const char* value) {
  // Null and "" differ: null passes nullptr on and removes the variable, "" passes a pointer to an
  // empty string.
  const std::string v = value != nullptr ? value : "";
  EXPECT_EQ(win::SetEnvironmentVariableW(name, value != nullptr ? &v : nullptr), 0u) << name;
}

}  // namespace vx::testing
