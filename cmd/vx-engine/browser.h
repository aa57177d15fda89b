// The page in the default browser, when the app window cannot be used.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vx::cmd {

// Lets the control API settle before the browser asks for the page.
inline constexpr std::chrono::milliseconds kBrowserOpenDelay{600};

inline constexpr std::string_view kBrowserFallbackText =
    "内嵌界面暂时无法启动，Dove 助手将改用默认浏览器打开控制页面。\n\n"
    "浏览器页面的连接功能与应用内界面相同。";

// The box, then the console line naming `page_address`.
void NotifyBrowserFallback(const std::string& page_address);

// After kBrowserOpenDelay, the URL's default action (the browser); true
// when the shell reported no error.
bool OpenBrowser(const std::string& url);

}  // namespace vx::cmd
