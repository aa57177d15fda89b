// A fresh simulated Windows machine per test case: its own folder, and this
// process's standard variables (ProgramData, LOCALAPPDATA, ...) its own.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "win/sim/core/testing.h"
#include "win/sim/system/environment_testing.h"
// The builders most tests reach for with their machine.
#include "win/sim/files/files_testing.h"
#include "win/sim/security/token_testing.h"

namespace vx::testing {

inline constexpr const char* kProgramData = "C:\\ProgramData";
inline constexpr const char* kLocalAppData = "C:\\Users\\vx\\AppData\\Local";

// Makes the machine and points this process (and its children) at it, with
// the standard variables as the machine gives them (changes made before are
// set aside); removes it again when it goes out of scope, and puts back
// whatever machine and changes came before.
//
// Scopes nest for the machine, not for this process's state: beginning and
// ending a scope each start the process afresh (ResetProcessState). So an
// inner scope closes every handle opened before it, and when it ends the
// outer machine is seen with a fresh token (privileges enabled before are
// disabled again) and no open handles.
class ScopedSimMachine {
 public:
  explicit ScopedSimMachine(const win::sim::MachineTraits& traits = {});
  ~ScopedSimMachine();
  ScopedSimMachine(const ScopedSimMachine&) = delete;
  ScopedSimMachine& operator=(const ScopedSimMachine&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::optional<std::string> saved_machine_;
  win::sim::SavedEnvironment saved_env_;
};

// Sets a variable of this process (and its children) through the layer;
// null removes it.
void SetEnvironment(const char* name, const char* value);

class SimMachineTest : public ::testing::Test {
 protected:
  ScopedSimMachine machine_;
};

}  // namespace vx::testing
