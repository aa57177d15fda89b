#include "vx-engine/winctl.h"

namespace vx::cmd {

void HandleWinctl(win::HWND window, std::string_view action) {
  if (action == "drag") {
    // The press the page saw becomes one on the caption: Windows moves the
    // window while the button stays down.
    (void)win::ReleaseCapture();
    (void)win::SendMessageW(window, win::WM_NCLBUTTONDOWN, win::HTCAPTION, 0);
  } else if (action == "min") {
    (void)win::ShowWindow(window, win::SW_MINIMIZE);
  } else if (action == "close") {
    (void)win::PostMessageW(window, win::WM_CLOSE, 0, 0);
  }
}

}  // namespace vx::cmd
