/*
 * Removes the install folder in two halves that run in different processes. The uninstaller copies
 * its own program into a fresh temporary folder and starts the copy with the install folder and
 * its process id; the copy checks the folder, waits for that id to end and deletes until nothing
 * is left. The detour is needed because Windows does not delete a program file while it runs. For
 * the same reason the copy can only list itself for the next start.
 */
#include "vx-setup/self_removal.h"

#include <thread>

#include "base/fs.h"
#include "base/strcat.h"
#include "base/unicode_lower.h"
#include "base/winpath.h"
#include "vx-setup/places.h"
#include "vx-setup/plain_file.h"
#include "vx-setup/private_temp_folder.h"
#include "vx-setup/reboot_delete.h"
#include "vx-setup/remove_tree.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/wait.h"

namespace vx::setup {
namespace {

// Windows compares folder names without regard to case; a cleaned path
// has no trailing separator.
std::string Canonical(std::string_view path) { return LowerText(winpath::Clean(path)); }

// A timeout is a wait that worked with another result, so its text reads "result=258 err=<nil>".
Error WaitForUninstaller(win::DWORD pid, win::DWORD wait_ms) {
  auto opened = win::OpenProcess(win::SYNCHRONIZE, false, pid);
  if (!opened.ok()) return {};  // it has ended already
  win::UniqueHandle process(opened.value);
  auto waited = win::WaitForSingleObject(process.get(), wait_ms);
  if (waited.ok() && waited.value == win::WAIT_OBJECT_0) return {};
  std::string cause = waited.ok() ? "<nil>" : Win32Error(waited.error).text();
  return MakeError(StrCat("wait for uninstaller: result=", waited.value, " err=", cause));
}

}  // namespace

Error StartUninstallCleanup(const SetupEnv& env, std::string_view install_dir) {
  auto own = env.own_program();
  if (!own.ok()) return own.error();
  auto bytes = fs::ReadFile(*own);
  if (!bytes.ok()) return bytes.error();
  auto folder = MakePrivateTempFolder("dove-helper-uninstall-");
  if (!folder.ok()) return folder.error();
  const std::string program = winpath::Join(*folder, "cleanup.exe");
  if (Error err = WritePlainFile(program, *bytes)) {
    (void)RemoveTree(*folder);
    return err;
  }
  const win::STARTUPINFOW hidden{.dwFlags = win::STARTF_USESHOWWINDOW, .wShowWindow = win::SW_HIDE};
  auto started = win::CreateProcessW(
      program, {"-cleanup-install", std::string(install_dir), StrCat(win::GetCurrentProcessId())},
      win::CREATE_NO_WINDOW, hidden);
  if (!started.ok()) {
    (void)RemoveTree(*folder);
    return Win32Error(started.error);
  }
  // Closing the handles does not end the copy, which is itself waiting for this process to go.
  win::CloseHandle(started.value.hProcess);
  win::CloseHandle(started.value.hThread);
  return {};
}

Error CleanupInstalledDirectory(std::string_view dir, win::DWORD pid,
                                const CleanupOptions& limits) {
  const std::string install = InstallDir();
  if (!winpath::IsAbs(install))
    return MakeError(StrCat("install directory ", install, " is not absolute"));
  // The folder passed in is only compared; the removal below works on `install`, the path this
  // program finds by itself.
  if (!winpath::IsAbs(dir) || Canonical(dir) != Canonical(install)) {
    return MakeError("cleanup directory is not the canonical install directory");
  }
  if (Error err = WaitForUninstaller(pid, limits.uninstaller_wait_ms)) return err;

  const auto until = std::chrono::steady_clock::now() + limits.removal_limit;
  for (;;) {
    Error err = RemoveTree(install);
    if (!err) {
      auto left = fs::Stat(install);
      if (!left.ok() && fs::IsNotExist(left.error())) break;
      err = left.ok() ? MakeError(StrCat(install, " still exists")) : left.error();
    }
    // Tested after an attempt, so even a limit of zero gives one try. The defaults try again 250
    // ms after each failure, for about 15 seconds.
    if (std::chrono::steady_clock::now() >= until) return Wrap(err, "remove install directory");
    std::this_thread::sleep_for(limits.removal_retry);
  }

  auto own = limits.own_program();
  if (!own.ok()) return own.error();
  if (Error err = ScheduleDeleteOnReboot(*own)) return err;
  // The file is listed before its folder, since Windows removes a folder only once it is empty.
  return ScheduleDeleteOnReboot(winpath::Dir(*own));
}

}  // namespace vx::setup
