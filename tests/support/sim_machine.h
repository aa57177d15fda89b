// A fresh simulated Windows machine per test case: its own folder, with
// ProgramData and the user's cache folder pointing into it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "win/sim/core/testing.h"
// The builders most tests reach for with their machine.
#include "win/sim/files/files_testing.h"
#include "win/sim/security/token_testing.h"

namespace vx::testing {

inline constexpr const char* kProgramData = "C:\\ProgramData";
inline constexpr const char* kLocalAppData = "C:\\Users\\vx\\AppData\\Local";

// Makes the machine and points this process (and its children) at it;
// removes it again when it goes out of scope, and points back at whatever
// machine came before.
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
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

class SimMachineTest : public ::testing::Test {
 protected:
  ScopedSimMachine machine_;
};

}  // namespace vx::testing
