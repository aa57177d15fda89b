#include "vx-engine/app_window.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "vx-engine/desktop.h"
#include "vx-engine/end_session_guard.h"
#include "vx-engine/end_session_hook.h"
#include "vx-engine/exit_paths.h"
#include "vx-engine/winctl.h"
#include "vx-engine/window_look.h"
#include "win/process.h"

namespace vx::cmd {
namespace {

// Watches the window's creation: when it has not finished in time, the
// end-session action starts and the process ends after the pause, whatever
// the window did meanwhile.
class CreationWatchdog {
 public:
  CreationWatchdog(AppWindowTiming timing, std::shared_ptr<EndSessionGuard> guard)
      : thread_([this, timing, guard = std::move(guard)](std::stop_token) {
          {
            std::unique_lock lock(mu_);
            if (cv_.wait_for(lock, timing.watchdog, [this] { return stopped_; })) return;
            fired_ = true;
          }
          guard->Trigger();
          std::this_thread::sleep_for(timing.pause);
          EndProcess(kWatchdogExitCode);
        }) {}
  CreationWatchdog(const CreationWatchdog&) = delete;
  CreationWatchdog& operator=(const CreationWatchdog&) = delete;
  ~CreationWatchdog() { Stop(); }

  // Disarms it; once it fired, the process still ends (its thread is left
  // to end it).
  void Stop() {
    bool fired = false;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      fired = fired_;
    }
    cv_.notify_all();
    if (!thread_.joinable()) return;
    if (fired) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
  std::jthread thread_;
};

}  // namespace

win::WebViewOptions AppWindowOptions(std::string_view title) {
  return {.parent = nullptr,
          .debug = false,
          .data_path = "",
          .auto_focus = true,
          .title = std::string(title),
          .width = kAppWindowWidth,
          .height = kAppWindowHeight,
          .center = true,
          .icon_id = 1};
}

bool GuardWebViewCall(const std::function<bool()>& fn, std::string* fault) {
  // The host library is outside this program: whatever it throws ends
  // here, as a window that could not be used.
  try {
    return fn();
  } catch (const std::exception& e) {
    *fault = e.what();
  } catch (...) {
    *fault = "unknown fault";
  }
  return false;
}

bool RunAppWindowUnsafe(const std::string& url, std::string_view title,
                        const std::function<void()>& stop_watchdog,
                        const std::shared_ptr<EndSessionGuard>& guard) {
  std::unique_ptr<win::WebView> view = win::NewWebView(AppWindowOptions(title));
  if (!view) return false;
  // Creation has finished: the page's load is not watched.
  stop_watchdog();
  std::unique_ptr<WindowProcHook> hook;
  struct Teardown {
    std::unique_ptr<win::WebView>& view;
    std::unique_ptr<WindowProcHook>& hook;
    ~Teardown() {
      if (hook) hook->Restore();
      view->Destroy();
    }
  } teardown{view, hook};

  const win::HWND window = view->Window();
  hook = InstallEndSessionHook(window, guard);
  ApplyDarkChrome(window);
  MakeFrameless(window, *view);
  view->Bind("winctl", [window](const std::string& action) { HandleWinctl(window, action); });
  view->Navigate(url);
  view->Run();
  return true;
}

bool RunAppWindow(const std::string& url, std::string_view title,
                  const std::function<void()>& end_session, AppWindowTiming timing) {
  if (!CanUseBrowserFallback()) return false;
  // The window, its procedure and every dispatched task belong to the
  // calling thread for the whole call: the host makes the window here and
  // runs its loop here.
  std::shared_ptr<EndSessionGuard> guard = NewEndSessionGuard(end_session);
  CreationWatchdog watchdog(timing, guard);
  std::string fault;
  const bool shown = GuardWebViewCall(
      [&] {
        return RunAppWindowUnsafe(
            url, title, [&] { watchdog.Stop(); }, guard);
      },
      &fault);
  if (!shown) DestroyOwnFailedWebViewWindow(title);
  if (!fault.empty()) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kWebViewFaultLine.size()),
                 kWebViewFaultLine.data(), fault.c_str());
    std::fflush(stderr);
  }
  watchdog.Stop();
  return shown;
}

void DestroyOwnFailedWebViewWindow(std::string_view title) {
  // Every one of ours, not only the first of the title: another process's
  // window may come first.
  const win::DWORD self = win::GetCurrentProcessId();
  win::HWND after = nullptr;
  for (;;) {
    auto found = win::FindWindowExW(nullptr, after, std::nullopt, title);
    if (!found.ok() || found.value == nullptr) return;
    win::DWORD owner = 0;
    if (win::GetWindowThreadProcessId(found.value, &owner) != 0 && owner == self) {
      (void)win::PostMessageW(found.value, win::WM_CLOSE, 0, 0);
    }
    after = found.value;
  }
}

}  // namespace vx::cmd
