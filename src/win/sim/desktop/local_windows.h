// This process's windows: their procedures, the message queue of the
// thread that made them, and the socket each listens on in
// <machine>/windows/<handle in hex>, through which other processes and
// tests reach it. A connection sends one kind byte:
//   'S'  message (32 bits), wParam (64), lParam (64): the procedure runs on
//        the window's thread; its answer (64 bits) comes back.
//   'P'  the same, queued; no answer.
//   'R'  a renderer: it gets one line from the window's host, then sends
//        lines to it; the connection ends when the window is gone.
// The message loop runs on the thread that made the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "win/sim/desktop/desktop_state.h"
#include "win/winuser.h"

namespace vx::win::sim {

inline constexpr std::string_view kWindowsFolder = "windows";
std::string WindowSocketName(std::uint64_t hwnd);

struct NewWindow {
  std::string class_name;
  std::string title;
  std::uint64_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};
// A window of this process made on the calling thread (the foreground
// one), with `proc` as its procedure. ERROR_GEN_FAILURE when its socket
// cannot be made.
WinResult<HWND> CreateLocalWindow(const NewWindow& window, WNDPROC proc);
// WM_DESTROY to its procedure, then the window is gone from the desktop;
// a message waiting for it is answered 0, its socket's clients are cut
// off. Nothing for no window of this process.
void DestroyLocalWindow(HWND window);

bool IsLocalWindow(HWND window);
// Replaces the procedure: the one before, null for no window of this
// process.
WNDPROC SwapWindowProc(HWND window, WNDPROC proc);
// The procedure on the window's thread (at once on that thread, else
// through its queue, waiting); 0 for no window of this process.
LRESULT SendLocalMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
bool PostLocalMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Runs `task` on the window's thread from its queue; false for no window.
bool PostWindowTask(HWND window, std::function<void()> task);

// The calling thread's message loop: queued messages and tasks, until
// PostQuitToThisThread.
void RunThisThreadsMessages();
void PostQuitToThisThread();
// What a modal loop (a message box's) does meanwhile: the calling
// thread's queued messages and tasks, without waiting for more.
void PumpThisThreadsMessages();

// What a renderer connection of the window gets first, and who takes its
// lines (on the connection's thread).
void SetRendererLink(HWND window, std::function<std::string()> greeting,
                     std::function<void(const std::string& line)> on_line);

}  // namespace vx::win::sim
