// How the app window looks once the host made it: dark chrome, and
// frameless at 380 x 640 in the middle of the primary screen with the
// DWM frame a pixel into the client area and rounded corners. Results are
// ignored: on a Windows build that lacks an attribute the window keeps its
// default.
#pragma once

#include "win/dwmapi.h"
#include "win/webview.h"

namespace vx::cmd {

inline constexpr int kAppWindowWidth = 380;
inline constexpr int kAppWindowHeight = 640;
inline constexpr win::LONG_PTR kFramelessStyle = win::WS_POPUP | win::WS_VISIBLE;
// The COLORREF of red 0x0E, green 0x11, blue 0x20.
inline constexpr win::DWORD kChromeColour = 0x0020110E;
inline constexpr win::MARGINS kFramelessMargins{
    .cxLeftWidth = 0, .cxRightWidth = 0, .cyTopHeight = 0, .cyBottomHeight = 1};

// Where the window goes on a screen of that size: centred, at 0 on an axis
// the screen is too small for.
struct WindowPlace {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPlace&) const = default;
};
WindowPlace CentredPlace(int screen_cx, int screen_cy);

// Dark mode (both numbers of the attribute) and the caption and border
// colour; nothing for a null window.
void ApplyDarkChrome(win::HWND window);
// The popup style, the place and size (again once the loop runs, when the
// host's own layout is done), rounded corners and the margins; nothing for
// a null window.
void MakeFrameless(win::HWND window, win::WebView& view);

}  // namespace vx::cmd
