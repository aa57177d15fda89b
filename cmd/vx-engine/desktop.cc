/*
 * Answers the entry's desktop questions with direct Win32 calls and keeps no state between them.
 * Failures stay silent: the window and box helpers just return, and the desktop check answers
 * false.
 */
#include "vx-engine/desktop.h"

#include <array>
#include <cstring>

#include "vx-engine/app_window.h"
#include "win/process.h"
#include "win/winuser.h"

namespace vx::cmd {

void FocusExistingWindow() {
  auto found = win::FindWindowW(std::nullopt, kAppWindowTitle);
  if (!found.ok() || found.value == nullptr) return;
  // Raising a window does not restore it from its icon, so that comes first.
  if (win::IsIconic(found.value)) (void)win::ShowWindow(found.value, win::SW_RESTORE);
  (void)win::SetForegroundWindow(found.value);
}

void ShowMessageBox(std::string_view text, std::string_view caption) {
  // A NUL cannot cross into the box's UTF-16 text.
  if (text.find('\0') != std::string_view::npos || caption.find('\0') != std::string_view::npos) {
    return;
  }
  (void)win::MessageBoxW(nullptr, text, caption, win::MB_OK | win::MB_ICONINFORMATION);
}

bool CanUseBrowserFallback() {
  win::DWORD session = 0;
  // A non-zero result is the call's failure; session 0 is where services run, without a user's
  // desktop.
  if (win::ProcessIdToSessionId(win::GetCurrentProcessId(), &session) != 0 || session == 0) {
    return false;
  }
  auto station = win::GetProcessWindowStation();
  if (!station.ok() || station.value == nullptr) return false;
  std::array<std::byte, win::kUserObjectFlagsSize> flags{};
  win::DWORD needed = 0;
  if (win::GetUserObjectInformationW(station.value, win::UOI_FLAGS, flags, &needed) != 0) {
    return false;
  }
  win::DWORD bits = 0;
  // USEROBJECTFLAGS holds two 4-byte BOOLs before dwFlags, hence offset 8; memcpy avoids an
  // unaligned or aliased read.
  std::memcpy(&bits, flags.data() + 8, sizeof bits);
  return (bits & win::WSF_VISIBLE) != 0;
}

}  // namespace vx::cmd
