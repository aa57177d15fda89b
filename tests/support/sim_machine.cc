#include "support/sim_machine.h"

#include <stdlib.h>

#include <filesystem>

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
  const std::pair<const char*, std::string> env[] = {{win::sim::kMachineEnv, dir_},
                                                     {"ProgramData", kProgramData},
                                                     {"LOCALAPPDATA", kLocalAppData}};
  for (const auto& [name, value] : env) {
    const char* old = ::getenv(name);
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  win::sim::ResetProcessState();
}

ScopedSimMachine::~ScopedSimMachine() {
  // A call through a released runtime reference, or an HSTRING used after
  // it was deleted, fails the case that did it.
  for (const std::string& what : win::sim::TakeRuntimeViolations()) {
    ADD_FAILURE() << "Windows Runtime misuse: " << what;
  }
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  win::sim::ResetProcessState();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace vx::testing
