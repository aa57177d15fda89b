// The installer's command line: arguments in any order, matched exactly
// (case included); anything it does not know is ignored.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "win/types.h"

namespace vx::setup {

enum class SetupMode { kInstall, kUninstall, kVerifyExtract, kBuildInfo, kCleanup };

struct SetupCommand {
  SetupMode mode = SetupMode::kInstall;
  // "/S", "-silent", "/silent": no box is shown and every question counts
  // as answered Yes.
  bool silent = false;
  std::string verify_dir;   // kVerifyExtract
  std::string cleanup_dir;  // kCleanup
  win::DWORD cleanup_pid = 0;
};

// Whether at most one of the modes that exclude each other is asked for.
bool ModesCompatible(bool uninstall, bool verify, bool build_info, bool cleanup);

// The command the arguments ask for, or the command-line error (exit 2):
// "-verify-extract" without its folder, "-cleanup-install" without its
// folder and process id, a process id that is not a decimal number of 32
// bits above 0, or modes that exclude each other. An operand is taken as
// it is, never as an option; an empty folder counts as not given.
Result<SetupCommand> ParseSetupCommand(const std::vector<std::string>& args);

}  // namespace vx::setup
