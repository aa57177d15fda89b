// user32: message boxes, the desktop's top-level windows, their messages
// and procedures, the screen, and the window station. Functions return a
// value with the Windows error number (0 on success) unless they say
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "win/types.h"

namespace vx::win {

using HWND = HANDLE;
using HWINSTA = HANDLE;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Buttons, icons and the default button of a box (MessageBoxW's uType).
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;

// The button that closed a box.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a modal box and waits until a button closes it: the button's id.
// A missing text or caption shows an empty one. ERROR_INVALID_PARAMETER
// for button bits beyond those above.
WinResult<int> MessageBoxW(HWND owner, std::optional<std::string_view> text,
                           std::optional<std::string_view> caption, UINT type);

// Messages.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr WPARAM HTCAPTION = 2;

// Window styles.
inline constexpr LONG_PTR WS_POPUP = 0x80000000;
inline constexpr LONG_PTR WS_VISIBLE = 0x10000000;
inline constexpr LONG_PTR WS_OVERLAPPEDWINDOW = 0x00CF0000;

// SetWindowLongPtrW's index.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWLP_WNDPROC = -4;

// ShowWindow's command.
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos.
inline const HWND HWND_TOP = nullptr;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;

// GetSystemMetrics: the primary screen's width and height in pixels.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

// The top-level window of that class and title (each ignored when
// absent), of any process: null when there is none (error 0).
WinResult<HWND> FindWindowW(std::optional<std::string_view> class_name,
                            std::optional<std::string_view> title);
// The next top-level window after `child_after` (null: the first) that
// matches; `parent` must be null (the desktop), else
// ERROR_INVALID_PARAMETER.
WinResult<HWND> FindWindowExW(HWND parent, HWND child_after,
                              std::optional<std::string_view> class_name,
                              std::optional<std::string_view> title);
// Whether the window is minimised; false for no window.
bool IsIconic(HWND window);
// Whether the window was visible before; any process's window.
bool ShowWindow(HWND window, int command);
// Brings any process's window to the foreground; false for no window.
bool SetForegroundWindow(HWND window);
// The thread that made the window (0 for no window) and, when `process`
// is given, its process.
DWORD GetWindowThreadProcessId(HWND window, DWORD* process);

// On a window of this process: sets the style or the window procedure (a
// WNDPROC as LONG_PTR) and answers the one before. ERROR_INVALID_WINDOW_HANDLE
// for no window, ERROR_ACCESS_DENIED for another process's,
// ERROR_INVALID_INDEX for any other index.
WinResult<LONG_PTR> SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// What a window does with a message its procedure does not handle: a
// close destroys it; a press on the caption begins the move the user
// drags.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Places and sizes a window of this process (the flags as Windows takes
// them); 0 or the error.
DWORD SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// Runs the window's procedure on the thread that made it and answers what
// it answered (0 for no window or another process's).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Queues the message for the window's thread, also another process's
// window; 0 or ERROR_INVALID_WINDOW_HANDLE.
DWORD PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
DWORD ReleaseCapture();
// The screen the machine declares; 0 for any other index.
int GetSystemMetrics(int index);

// The window station of this process, or null with the error.
WinResult<HWINSTA> GetProcessWindowStation();
inline constexpr int UOI_FLAGS = 1;
// USEROBJECTFLAGS: fInherit, fReserved, then dwFlags (three 32-bit fields).
inline constexpr std::size_t kUserObjectFlagsSize = 12;
inline constexpr DWORD WSF_VISIBLE = 0x0001;
// The object's information into `buffer`; `*needed` (when given) gets its
// size. ERROR_INSUFFICIENT_BUFFER when the buffer is smaller,
// ERROR_INVALID_HANDLE for no station, ERROR_INVALID_PARAMETER for an
// index other than UOI_FLAGS.
DWORD GetUserObjectInformationW(HWINSTA object, int index, std::span<std::byte> buffer,
                                DWORD* needed);

}  // namespace vx::win
