// The run modes of the engine program and the pieces its entry shares
// between them. Each mode returns the process's exit code; Fatal ends it.
#pragma once

#include <string_view>

#include "base/error.h"
#include "vx-engine/run_flags.h"

namespace vx::cmd {

// "[vx-engine] FATAL <message>" on standard error, then the process ends
// with 1 at once: no disconnect, no flush, no other clean-up.
[[noreturn]] void Fatal(std::string_view message);

// The offline recovery alone; ends the process with 0 when verified, 1
// when it failed.
[[noreturn]] void RecoverNetwork();

// Reads and removes the credentials file the flags name, if any, and
// merges its values into the flags.
Error ApplyCredentialsFile(RunFlags& flags);

int RunWifiMode(RunFlags& flags);
int RunAppMode(RunFlags& flags);
int RunServeMode(RunFlags& flags);
int RunRunMode(RunFlags& flags);
int RunConfigFileMode(RunFlags& flags);

}  // namespace vx::cmd
