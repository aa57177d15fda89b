/*
 * Announces the fallback to the system browser and, separately, opens a URL through the shell.
 */
#include "vx-engine/browser.h"

#include <cstdio>
#include <thread>

#include "vx-engine/desktop.h"
#include "win/shellapi.h"

namespace vx::cmd {

void NotifyBrowserFallback(const std::string& page_address) {
  ShowMessageBox(kBrowserFallbackText, kAppCaption);
  std::printf("[vx-engine] WebView2 运行时不可用，改用系统浏览器打开 %s\n", page_address.c_str());
  std::fflush(stdout);
}

bool OpenBrowser(const std::string& url) {
  // Blocks the calling thread for the whole delay, 600 ms.
  std::this_thread::sleep_for(kBrowserOpenDelay);
  return win::ShellExecuteW(nullptr, "", url, "", "", win::SW_SHOWNORMAL) == 0;
}

}  // namespace vx::cmd
