// Where the installer puts things, from the machine's environment.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::setup {

inline constexpr std::string_view kInstallFolderName = "VivuZaruvuVeDa";
inline constexpr std::string_view kEngineFileName = "vx-helper-wifi.exe";
inline constexpr std::string_view kIconFileName = "app.ico";
inline constexpr std::string_view kUninstallerFileName = "uninstall.exe";
inline constexpr std::string_view kShortcutName = "Dove 助手 WiFi 版.lnk";
inline constexpr std::string_view kUninstallShortcutName = "卸载 Dove 助手 WiFi 版.lnk";
inline constexpr std::string_view kStartMenuFolderName = "Dove 助手 WiFi 版";
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VivuZaruvuVeDa";

// ProgramFiles ("C:\Program Files" when it is empty) + the install folder.
std::string InstallDir();
// PUBLIC + "Desktop" when PUBLIC is set, else USERPROFILE + "Desktop".
std::string DesktopDir();
// ProgramData + the Start Menu's Programs folder + the product's folder.
std::string StartMenuDir();

struct InstallPaths {
  std::string dir;
  std::string engine;
  std::string icon;
  std::string uninstaller;
};
InstallPaths InstallPathsIn(std::string_view install_dir);

// The running program's own file.
Result<std::string> OwnProgramFile();

// The value of an environment variable of the process; "" when unset.
std::string Environment(std::string_view name);

}  // namespace vx::setup
