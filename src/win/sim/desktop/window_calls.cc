// The desktop's top-level windows as user32 serves them: lookups and the
// shown state from any process; style, place, procedure and messages on
// the process's own windows, except a posted message, which reaches
// another process's window through its socket.
#include <cstring>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/folder_socket.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/desktop/desktop_state.h"
#include "win/sim/desktop/local_windows.h"
#include "win/winuser.h"

namespace vx::win {
namespace {

// An absent criterion matches every window; a given one must equal the whole class or title,
// letter case included.
bool Matches(const sim::WindowRecord& w, std::optional<std::string_view> class_name,
             std::optional<std::string_view> title) {
  return (!class_name || w.class_name == *class_name) && (!title || w.title == *title);
}

// The socket's name also serves as the text that identifies the window to BeginCall.
std::string HandleText(HWND window) { return sim::WindowSocketName(sim::WindowValue(window)); }

// Runs `change` on the window's record under the machine: its error, or
// ERROR_INVALID_WINDOW_HANDLE for no window; with `own`, another process's
// window is ERROR_ACCESS_DENIED.
template <class Change>
DWORD ChangeWindow(std::string_view function, HWND window, bool own, Change change) {
  // BeginCall comes first, so an error set for this function ends the call before the desktop is
  // read. The session then stays open from load to store, which keeps the read, the change and the
  // write together.
  sim::Session s = sim::BeginCall(function, HandleText(window));
  if (s.error()) return s.error();
  sim::DesktopState desktop;
  if (std::string err = sim::LoadDesktop(s.machine(), &desktop); !err.empty()) {
    return sim::StateFileStatus(err);
  }
  sim::WindowRecord* w = desktop.Find(sim::WindowValue(window));
  if (!w) return ERROR_INVALID_WINDOW_HANDLE;
  // Decided before `change` runs, so a refused call leaves the stored desktop as it was.
  if (own && w->process != GetCurrentProcessId()) return ERROR_ACCESS_DENIED;
  change(desktop, *w);
  return sim::StateFileStatus(sim::StoreDesktop(s.machine(), desktop));
}

// Stores nothing. A failed call, an unreadable desktop and an unknown window all come back as
// false without running `read`, so callers preset the result they give in that case.
template <class Read>
bool ReadWindow(std::string_view function, HWND window, Read read) {
  sim::Session s = sim::BeginCall(function, HandleText(window));
  if (s.error()) return false;
  sim::DesktopState desktop;
  if (!sim::LoadDesktop(s.machine(), &desktop).empty()) return false;
  const sim::WindowRecord* w = desktop.Find(sim::WindowValue(window));
  if (!w) return false;
  read(*w);
  return true;
}

}  // namespace

WinResult<HWND> FindWindowExW(HWND parent, HWND child_after,
                              std::optional<std::string_view> class_name,
                              std::optional<std::string_view> title) {
  sim::Session s = sim::BeginCall("FindWindowExW", title.value_or(""));
  if (s.error()) return {nullptr, s.error()};
  if (parent != nullptr) return {nullptr, ERROR_INVALID_PARAMETER};
  sim::DesktopState desktop;
  if (std::string err = sim::LoadDesktop(s.machine(), &desktop); !err.empty()) {
    return {nullptr, sim::StateFileStatus(err)};
  }
  // Without child_after the search starts at the first record, otherwise behind the record with
  // that handle: for windows 1, 2, 3 and child_after 2, only 3 is tested. A handle that is not in
  // the list leaves this false, and the result is null with error 0, the same as for no match.
  bool after = child_after == nullptr;
  for (const sim::WindowRecord& w : desktop.windows) {
    if (after && Matches(w, class_name, title)) return {sim::WindowHandle(w.hwnd), 0};
    // Comes after the test, so child_after itself is not returned and a caller can walk all
    // matches by passing in the last one found.
    if (w.hwnd == sim::WindowValue(child_after)) after = true;
  }
  return {nullptr, 0};
}

WinResult<HWND> FindWindowW(std::optional<std::string_view> class_name,
                            std::optional<std::string_view> title) {
  return FindWindowExW(nullptr, nullptr, class_name, title);
}

bool IsIconic(HWND window) {
  bool minimised = false;
  return ReadWindow("IsIconic", window,
                    [&](const sim::WindowRecord& w) { minimised = w.minimised; }) &&
         minimised;
}

// Answers whether the window was visible before the call, not whether the call worked; false also
// comes back when the record could not be reached.
bool ShowWindow(HWND window, int command) {
  bool was_visible = false;
  (void)ChangeWindow("ShowWindow", window, false,
                     [&](sim::DesktopState& desktop, sim::WindowRecord& w) {
                       was_visible = (w.style & WS_VISIBLE) != 0;
                       if (command == SW_MINIMIZE) {
                         w.minimised = true;
                         // No other window takes its place: the foreground stays 0 until something
                         // sets it.
                         if (desktop.foreground == w.hwnd) desktop.foreground = 0;
                       } else if (command == SW_RESTORE) {
                         w.minimised = false;
                       }
                       // Command 0 alone hides. The others, SW_MINIMIZE included, set WS_VISIBLE,
                       // so a minimised window still counts as visible; hiding leaves `minimised`
                       // alone.
                       if (command == 0) {
                         w.style &= ~static_cast<std::uint64_t>(WS_VISIBLE);
                       } else {
                         w.style |= WS_VISIBLE;
                       }
                     });
  return was_visible;
}

bool SetForegroundWindow(HWND window) {
  return ChangeWindow("SetForegroundWindow", window, false,
                      [](sim::DesktopState& desktop, sim::WindowRecord& w) {
                        desktop.foreground = w.hwnd;
                      }) == 0;
}

// Thread 0 means failure, and *process is then left unwritten.
DWORD GetWindowThreadProcessId(HWND window, DWORD* process) {
  DWORD thread = 0;
  (void)ReadWindow("GetWindowThreadProcessId", window, [&](const sim::WindowRecord& w) {
    thread = w.thread;
    if (process) *process = w.process;
  });
  return thread;
}

// The two indexes take different paths: a procedure is a pointer that means something only inside
// its own process, while the style is kept in the desktop record.
WinResult<LONG_PTR> SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  if (index == GWLP_WNDPROC) {
    {
      // The inner scope ends this session before the calls below, one of which begins its own.
      sim::Session s = sim::BeginCall("SetWindowLongPtrW", "GWLP_WNDPROC");
      if (s.error()) return {0, s.error()};
    }
    if (!sim::IsLocalWindow(window)) {
      DWORD owner = 0;
      // Only the thread matters here: 0 means the lookup found no window, anything else that
      // another process owns it.
      return {0, GetWindowThreadProcessId(window, &owner) == 0 ? ERROR_INVALID_WINDOW_HANDLE
                                                               : ERROR_ACCESS_DENIED};
    }
    WNDPROC before = sim::SwapWindowProc(window, reinterpret_cast<WNDPROC>(value));
    return {reinterpret_cast<LONG_PTR>(before), 0};
  }
  if (index != GWL_STYLE) return {0, ERROR_INVALID_INDEX};
  LONG_PTR before = 0;
  DWORD err = ChangeWindow("SetWindowLongPtrW", window, true,
                           [&](sim::DesktopState&, sim::WindowRecord& w) {
                             before = static_cast<LONG_PTR>(w.style);
                             // Keeps the low 32 bits, dropping the sign extension of a style whose
                             // top bit is set: 0xFFFFFFFF80000000 is stored as 0x80000000.
                             w.style = static_cast<std::uint32_t>(value);
                           });
  // When only the store failed, `before` is already filled in, so an error replaces it with 0.
  return {err ? 0 : before, err};
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(window, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  (void)lparam;
  switch (message) {
    case WM_CLOSE:
      // Sends WM_DESTROY to the window's procedure, so a procedure that passed WM_CLOSE here is
      // entered again before this returns.
      sim::DestroyLocalWindow(window);
      return 0;
    case WM_QUERYENDSESSION:
      // Agrees to the session's end; the 0 of the default case would refuse it.
      return 1;
    case WM_NCLBUTTONDOWN:
      // The move the user drags ends here at once, the window where it was.
      if (wparam == HTCAPTION) {
        (void)ChangeWindow("DefWindowProcW", window, true,
                           [](sim::DesktopState&, sim::WindowRecord& w) { ++w.move_loops; });
      }
      return 0;
    default:
      return 0;
  }
}

DWORD SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  (void)insert_after;
  return ChangeWindow("SetWindowPos", window, true, [&](sim::DesktopState&, sim::WindowRecord& w) {
    // Place and size are independent: with SWP_NOMOVE set and SWP_NOSIZE clear, only cx and cy
    // change.
    if (!(flags & SWP_NOMOVE)) {
      w.x = x;
      w.y = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      w.cx = cx;
      w.cy = cy;
    }
  });
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    // Ended before the message goes out, because the procedure may itself make calls that begin a
    // session.
    sim::Session s = sim::BeginCall("SendMessageW", HandleText(window));
    if (s.error()) return 0;
  }
  return sim::SendLocalMessage(window, message, wparam, lparam);
}

DWORD PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::string folder;
  {
    sim::Session s = sim::BeginCall("PostMessageW", HandleText(window));
    if (s.error()) return s.error();
    folder = sim::MachineFile(s.machine(), sim::kWindowsFolder);
  }
  // A window of this process gets the message straight into its queue; otherwise its socket is
  // tried.
  if (sim::PostLocalMessage(window, message, wparam, lparam)) return 0;
  sim::UniqueFd fd = sim::ConnectInFolder(folder, HandleText(window));
  if (!fd.valid()) return ERROR_INVALID_WINDOW_HANDLE;
  const char kind = 'P';
  const std::uint64_t w = wparam;
  const std::int64_t l = lparam;
  // Order and widths are those the window's socket expects: 1 + 4 + 8 + 8 = 21 bytes, in the
  // machine's own byte order. `w` and `l` fix the 64-bit widths. No answer is read, so success
  // means sent, not handled.
  if (!sim::WriteAll(fd.get(), &kind, 1) || !sim::WriteAll(fd.get(), &message, sizeof message) ||
      !sim::WriteAll(fd.get(), &w, sizeof w) || !sim::WriteAll(fd.get(), &l, sizeof l)) {
    return ERROR_INVALID_WINDOW_HANDLE;
  }
  return 0;
}

// Changes no desktop state; it fails only with the error its session reports.
DWORD ReleaseCapture() {
  sim::Session s = sim::BeginCall("ReleaseCapture", "");
  return s.error();
}

int GetSystemMetrics(int index) {
  sim::Session s = sim::BeginCall("GetSystemMetrics", std::to_string(index));
  if (s.error()) return 0;
  sim::DesktopState desktop;
  if (!sim::LoadDesktop(s.machine(), &desktop).empty()) return 0;
  if (index == SM_CXSCREEN) return desktop.screen_cx;
  if (index == SM_CYSCREEN) return desktop.screen_cy;
  // An unknown index looks the same to the caller as a failed call.
  return 0;
}

}  // namespace vx::win
