// The desktop for tests: what the machine declares (its screen, the
// session and window station its processes run in, its WebView2 runtime)
// and every window on it. A test reaches a window as the user or Windows
// would, through the window's socket in <machine>/windows: a close, a
// session's end.
//
// Faults (testing.h) match the window calls by the window's handle in
// hexadecimal, and the WebView2 host's calls by the window's title.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "win/sim/desktop/desktop_state.h"
#include "win/winuser.h"

namespace vx::win::sim {

// Each 0, or the error of the machine that could not take it.
DWORD SetScreenSize(int cx, int cy);
DWORD SetDesktopSession(DWORD session);
DWORD SetWindowStationVisible(bool visible);
// Null: the machine has no runtime, and the host makes no window.
DWORD SetWebViewRuntime(const std::optional<RendererCommand>& renderer);

struct DesktopView {
  std::vector<WindowRecord> windows;
  std::uint64_t foreground = 0;
};
DesktopView ReadDesktop();

// Sends the message to the window's procedure and waits up to `wait` for
// its answer: nullopt when the window is gone or does not answer in time.
std::optional<LRESULT> SendWindowMessage(std::uint64_t hwnd, UINT message, WPARAM wparam,
                                         LPARAM lparam, std::chrono::milliseconds wait);

// A session's end as Windows brings it to the window: WM_QUERYENDSESSION,
// then, when the window let it end (non-zero), WM_ENDSESSION with wParam 1.
struct SessionEnd {
  std::optional<LRESULT> query;
  std::optional<LRESULT> end;
};
SessionEnd EndSession(std::uint64_t hwnd, std::chrono::milliseconds wait);

// The first window titled `title`, waiting up to `wait` for one to appear.
std::optional<WindowRecord> WaitForWindow(std::string_view title, std::chrono::milliseconds wait);

}  // namespace vx::win::sim
