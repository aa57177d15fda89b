#include "vx-engine/desktop.h"

namespace vx::cmd {

void FocusExistingWindow() {}

void ShowMessageBox(std::string_view, std::string_view) {}

bool RunAppWindow(const std::string&, std::string_view, const std::function<void()>&) {
  return false;
}

bool CanUseBrowserFallback() { return true; }

}  // namespace vx::cmd
