// The app window: the page in a WebView2 window on the main thread until
// it closes, its creation watched, a session's end handled through the
// end-session guard, and a half-made window closed when the host failed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "win/webview.h"

namespace vx::cmd {

// A creation still unfinished after `watchdog` starts the end-session
// action, then ends the process with kWatchdogExitCode after `pause`.
struct AppWindowTiming {
  std::chrono::milliseconds watchdog{20'000};
  std::chrono::milliseconds pause{4'000};
};
inline constexpr int kWatchdogExitCode = 2;

inline constexpr std::string_view kWebViewFaultLine =
    "[vx-engine] WebView2 初始化异常，已安全恢复: ";

// What the app asks of the WebView2 host.
win::WebViewOptions AppWindowOptions(std::string_view title);

// Shows `url` until the window closes (true), or false when no window
// could be used: no interactive desktop, no window from the host, or a
// fault in it (reported on standard error). `end_session` runs at most
// once, on a task of its own, when the session ends or the watchdog fires.
bool RunAppWindow(const std::string& url, std::string_view title,
                  const std::function<void()>& end_session, AppWindowTiming timing = {});

// The window's life once the host is asked: false when it gave none.
// `stop_watchdog` runs once creation has finished.
bool RunAppWindowUnsafe(const std::string& url, std::string_view title,
                        const std::function<void()>& stop_watchdog,
                        const std::shared_ptr<class EndSessionGuard>& guard);

// `fn`'s answer, or false with the fault's text in `*fault` when it threw.
bool GuardWebViewCall(const std::function<bool()>& fn, std::string* fault);

// Closes every window titled `title` that this process owns; another
// process's window of the title stays.
void DestroyOwnFailedWebViewWindow(std::string_view title);

}  // namespace vx::cmd
