/*
 * Builds the installer's paths from environment variables and fixed names. Nothing here creates or
 * checks a folder; callers do that.
 */
#include "vx-setup/places.h"

#include "base/winpath.h"
#include "win/environment.h"
#include "win/process.h"

namespace vx::setup {

std::string Environment(std::string_view name) {
  // A failed read of any kind gives "", so callers test for empty and cannot tell unset from
  // unreadable.
  auto value = win::GetEnvironmentVariableW(name);
  return value.ok() ? value.value : std::string();
}

std::string InstallDir() {
  std::string program_files = Environment("ProgramFiles");
  if (program_files.empty()) program_files = "C:\\Program Files";
  return winpath::Join(program_files, kInstallFolderName);
}

std::string DesktopDir() {
  std::string pub = Environment("PUBLIC");
  // The public desktop is shared by all users, so the shortcut does not depend on which account
  // runs the installer.
  if (!pub.empty()) return winpath::Join(pub, "Desktop");
  return winpath::Join(Environment("USERPROFILE"), "Desktop");
}

std::string StartMenuDir() {
  return winpath::Join(Environment("ProgramData"), "Microsoft\\Windows\\Start Menu\\Programs",
                       kStartMenuFolderName);
}

Result<std::string> OwnProgramFile() {
  // A null module means the program file of the running process.
  auto path = win::GetModuleFileNameW(nullptr);
  if (!path.ok()) return Win32Error(path.error);
  return path.value;
}

InstallPaths InstallPathsIn(std::string_view install_dir) {
  return {.dir = std::string(install_dir),
          .engine = winpath::Join(install_dir, kEngineFileName),
          .icon = winpath::Join(install_dir, kIconFileName),
          .uninstaller = winpath::Join(install_dir, kUninstallerFileName)};
}

}  // namespace vx::setup
