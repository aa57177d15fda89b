// The app window's session-end hook: its procedure replaced so that a
// session's end starts the guard's action (the controller's disconnect)
// while the window still shows, and lets the session end at once.
#pragma once

#include <memory>

#include "vx-engine/end_session_guard.h"
#include "win/winuser.h"

namespace vx::cmd {

struct WindowProcHook {
  win::HWND hwnd = nullptr;
  win::WNDPROC old_proc = nullptr;
  win::WNDPROC callback = nullptr;

  // Puts the replaced procedure back, when there is one.
  void Restore();
};

// WM_QUERYENDSESSION: the guard's trigger, then TRUE without the old
// procedure; WM_ENDSESSION with a non-zero wParam: the trigger, then the
// old procedure; everything else goes to the old procedure. Null when the
// window or the guard is absent or the procedure could not be replaced
// (the window then runs without the hook). One hook per process.
std::unique_ptr<WindowProcHook> InstallEndSessionHook(win::HWND window,
                                                      std::shared_ptr<EndSessionGuard> guard);

}  // namespace vx::cmd
