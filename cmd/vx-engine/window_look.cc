/*
 * Gives the app window its dark chrome and its frameless form through window styles and DWM
 * attributes. MakeFrameless applies one computed place at once, then queues a second sizing on the
 * view's loop.
 */
#include "vx-engine/window_look.h"

#include <algorithm>

namespace vx::cmd {
namespace {

void SetAttribute(win::HWND window, win::DWORD attribute, win::DWORD value) {
  (void)win::DwmSetWindowAttribute(window, attribute, std::as_bytes(std::span(&value, 1)));
}

}  // namespace

// On 1920 x 1080 this gives x = 770 and y = 220. On 1024 x 600 the height gives -20, raised to 0
// so the top edge stays on screen.
WindowPlace CentredPlace(int screen_cx, int screen_cy) {
  return {.x = std::max(0, (screen_cx - kAppWindowWidth) / 2),
          .y = std::max(0, (screen_cy - kAppWindowHeight) / 2)};
}

void ApplyDarkChrome(win::HWND window) {
  if (window == nullptr) return;
  SetAttribute(window, win::DWMWA_USE_IMMERSIVE_DARK_MODE, 1);
  SetAttribute(window, win::DWMWA_USE_IMMERSIVE_DARK_MODE_BEFORE_20H1, 1);
  SetAttribute(window, win::DWMWA_CAPTION_COLOR, kChromeColour);
  SetAttribute(window, win::DWMWA_BORDER_COLOR, kChromeColour);
}

void MakeFrameless(win::HWND window, win::WebView& view) {
  if (window == nullptr) return;
  (void)win::SetWindowLongPtrW(window, win::GWL_STYLE, kFramelessStyle);
  const WindowPlace place = CentredPlace(win::GetSystemMetrics(win::SM_CXSCREEN),
                                         win::GetSystemMetrics(win::SM_CYSCREEN));
  (void)win::SetWindowPos(window, win::HWND_TOP, place.x, place.y, kAppWindowWidth,
                          kAppWindowHeight,
                          win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_FRAMECHANGED);
  // SWP_NOMOVE makes the captured place irrelevant here: only the size is set again, so a window
  // moved in the meantime stays where it is.
  view.Dispatch([window, place] {
    (void)win::SetWindowPos(
        window, win::HWND_TOP, place.x, place.y, kAppWindowWidth, kAppWindowHeight,
        win::SWP_NOMOVE | win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_FRAMECHANGED);
  });
  SetAttribute(window, win::DWMWA_WINDOW_CORNER_PREFERENCE, win::DWMWCP_ROUND);
  (void)win::DwmExtendFrameIntoClientArea(window, kFramelessMargins);
}

}  // namespace vx::cmd
