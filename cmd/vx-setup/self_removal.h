// Removing the install folder after the uninstaller has ended: a copy of
// the installer started from a temporary folder waits for the
// uninstaller, removes the folder, and lists itself for deletion at the
// next start of Windows.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vx-setup/setup_env.h"

namespace vx::setup {

// Writes the running installer's own bytes as "cleanup.exe" into a fresh
// private temporary folder and starts it hidden with "-cleanup-install",
// `install_dir` and this process's id; it is not waited for.
Error StartUninstallCleanup(const SetupEnv& env, std::string_view install_dir);

struct CleanupOptions {
  win::DWORD uninstaller_wait_ms = 30'000;
  std::chrono::milliseconds removal_limit{15'000};
  std::chrono::milliseconds removal_retry{250};
  // This copy's own file, listed for deletion at the next start.
  std::function<Result<std::string>()> own_program = OwnProgramFile;
};

// The work of "-cleanup-install": only the install folder (in any letter
// case, a trailing separator allowed) is removed, and only once process
// `pid` has ended (or could not be opened: it has ended already). Then
// this program and its folder are listed for deletion at the next start
// of Windows. Shows nothing.
Error CleanupInstalledDirectory(std::string_view dir, win::DWORD pid,
                                const CleanupOptions& options = {});

}  // namespace vx::setup
