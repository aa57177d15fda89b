// What the entry asks of the desktop: the first instance's window, message
// boxes, the app window and whether a browser may stand in for it. This
// machine has no windows yet: none is found or made, and the browser may
// stand in (the page then runs in the default browser the machine
// declares); boxes are the machine's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vx::cmd {

inline constexpr std::string_view kAppWindowTitle = "Dove 助手 · WiFi 版";
// The caption of every box the program shows.
inline constexpr std::string_view kAppCaption = "Dove 助手";

// Restores (when minimised) and raises the window titled kAppWindowTitle,
// when there is one.
void FocusExistingWindow();
// An information box with no owner; nothing when a text holds a NUL.
void ShowMessageBox(std::string_view text, std::string_view caption);
// Shows `url` in the app window until it closes (true), or false when no
// window could be used; `end_session` runs once when the session ends.
bool RunAppWindow(const std::string& url, std::string_view title,
                  const std::function<void()>& end_session);
// Whether this session has a desktop a browser can show the page on.
bool CanUseBrowserFallback();

}  // namespace vx::cmd
