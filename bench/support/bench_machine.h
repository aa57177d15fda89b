// A simulated machine of a benchmark's own, made in a fresh folder, named
// by VX_SIM_MACHINE while it lives and removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "win/sim/core/testing.h"

namespace vx::bench {

class SimMachine {
 public:
  SimMachine() {
    std::string dir = (std::filesystem::temp_directory_path() / "vx-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    (void)win::sim::CreateMachine(dir_);
    ::setenv(win::sim::kMachineEnv, dir_.c_str(), 1);
    win::sim::ResetProcessState();
  }
  ~SimMachine() {
    win::sim::ResetProcessState();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace vx::bench
