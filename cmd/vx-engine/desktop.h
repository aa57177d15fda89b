// What the entry asks of the desktop: the first instance's window, message
// boxes and whether this session has a desktop the app window or a
// browser can show on. The app window itself is app_window.h's.
#pragma once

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
// Whether this process runs on an interactive desktop: a session other
// than session 0 and a visible window station. Any failure answers false.
bool CanUseBrowserFallback();

}  // namespace vx::cmd
