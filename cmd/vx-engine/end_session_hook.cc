#include "vx-engine/end_session_hook.h"

#include <atomic>
#include <mutex>

namespace vx::cmd {
namespace {

// A window procedure is a plain function: what it needs lives here, set
// before the procedure is installed and left in place after it is
// restored (a message already on its way may still arrive).
std::mutex hook_mu;
std::shared_ptr<EndSessionGuard> hook_guard;  // guarded by hook_mu
std::atomic<win::WNDPROC> hook_old_proc{nullptr};

win::LRESULT EndSessionProc(win::HWND window, win::UINT message, win::WPARAM wparam,
                            win::LPARAM lparam) {
  if (message == win::WM_QUERYENDSESSION || (message == win::WM_ENDSESSION && wparam != 0)) {
    std::shared_ptr<EndSessionGuard> guard;
    {
      std::lock_guard lock(hook_mu);
      guard = hook_guard;
    }
    if (guard) guard->Trigger();
    if (message == win::WM_QUERYENDSESSION) return 1;
  }
  return win::CallWindowProcW(hook_old_proc.load(), window, message, wparam, lparam);
}

}  // namespace

void WindowProcHook::Restore() {
  if (hwnd == nullptr || old_proc == nullptr) return;
  (void)win::SetWindowLongPtrW(hwnd, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(old_proc));
}

std::unique_ptr<WindowProcHook> InstallEndSessionHook(win::HWND window,
                                                      std::shared_ptr<EndSessionGuard> guard) {
  if (window == nullptr || !guard) return nullptr;
  {
    std::lock_guard lock(hook_mu);
    hook_guard = std::move(guard);
  }
  // Installed on the window's thread before its loop runs: no message
  // reaches the new procedure before the old one is known.
  auto before = win::SetWindowLongPtrW(window, win::GWLP_WNDPROC,
                                       reinterpret_cast<win::LONG_PTR>(&EndSessionProc));
  if (!before.ok() || before.value == 0) return nullptr;
  auto old_proc = reinterpret_cast<win::WNDPROC>(before.value);
  hook_old_proc = old_proc;
  return std::make_unique<WindowProcHook>(
      WindowProcHook{.hwnd = window, .old_proc = old_proc, .callback = &EndSessionProc});
}

}  // namespace vx::cmd
