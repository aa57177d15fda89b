/*
 * Writes and deletes the machine-wide registry key through which Windows lists the program as
 * installed. Registering stops at the first value that fails and leaves those before it in place;
 * a second call writes over them.
 */
#include "vx-setup/uninstall_entry.h"

#include <string>
#include <vector>

#include "base/strcat.h"
#include "vx-setup/build_info.h"
#include "vx-setup/message_box.h"
#include "win/errors.h"
#include "win/registry.h"

namespace vx::setup {

Error RegisterUninstall(const InstallPaths& paths) {
  auto created =
      win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, kUninstallKey, 0, win::KEY_SET_VALUE);
  if (!created.ok()) return Win32Error(created.error);
  win::UniqueHkey key(created.value);
  // Quoted because the path may hold spaces: C:\Program Files\x.exe without quotes could be split
  // after "Program".
  const std::string quoted = StrCat("\"", paths.uninstaller, "\"");
  const std::vector<std::pair<std::string_view, std::string>> texts = {
      {"DisplayName", std::string(kBoxTitle)},
      {"DisplayIcon", paths.icon},
      {"UninstallString", quoted + " -uninstall"},
      {"QuietUninstallString", quoted + " -uninstall -silent"},
      {"Publisher", "Dove 助手"},
      {"DisplayVersion", std::string(kDisplayVersion)},
      {"InstallLocation", paths.dir},
  };
  for (const auto& [name, text] : texts) {
    if (win::DWORD code = win::RegSetValueExW(key.get(), name, win::RegValue::Sz(text))) {
      return Wrap(Win32Error(code), StrCat("set ", name));
    }
  }
  // A value of 1 keeps Windows from offering Change and Repair.
  for (std::string_view name : {"NoModify", "NoRepair"}) {
    if (win::DWORD code = win::RegSetValueExW(key.get(), name, win::RegValue::Dword(1))) {
      return Win32Error(code);
    }
  }
  return {};
}

Error DeleteUninstallRegistration() {
  // RegDeleteKeyW refuses a key that has subkeys; this works because registering creates values
  // only.
  win::DWORD code = win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, kUninstallKey);
  if (code == 0 || code == win::ERROR_FILE_NOT_FOUND) return {};
  return Win32Error(code);
}

}  // namespace vx::setup
