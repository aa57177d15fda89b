#include "vx-engine/desktop.h"

#include "win/winuser.h"

namespace vx::cmd {

void FocusExistingWindow() {}

void ShowMessageBox(std::string_view text, std::string_view caption) {
  // A NUL cannot cross into the box's UTF-16 text.
  if (text.find('\0') != std::string_view::npos || caption.find('\0') != std::string_view::npos) {
    return;
  }
  (void)win::MessageBoxW(nullptr, text, caption, win::MB_OK | win::MB_ICONINFORMATION);
}

bool RunAppWindow(const std::string&, std::string_view, const std::function<void()>&) {
  return false;
}

bool CanUseBrowserFallback() { return true; }

}  // namespace vx::cmd
