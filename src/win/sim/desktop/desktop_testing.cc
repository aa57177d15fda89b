/*
 * Lets a test change and read the stored desktop and talk to a window from outside. The setters
 * share ChangeDesktop, which loads, edits and stores the state in one session. Messages do not go
 * through the file but over the window's socket, where the process that owns the window answers
 * them. EndSession and WaitForWindow are built from these two ways in.
 */
#include "win/sim/desktop/desktop_testing.h"

#include <poll.h>

#include <cstdio>
#include <thread>

#include "win/sim/core/folder_socket.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/desktop/local_windows.h"

namespace vx::win::sim {
namespace {

template <class Change>
DWORD ChangeDesktop(Change change) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  DesktopState desktop;
  // A failed load returns before the change runs, so a file that could not be read is not
  // overwritten with defaults.
  if (std::string err = LoadDesktop(s.machine(), &desktop); !err.empty()) {
    return StateFileStatus(err);
  }
  change(desktop);
  return StateFileStatus(StoreDesktop(s.machine(), desktop));
}

}  // namespace

DWORD SetScreenSize(int cx, int cy) {
  return ChangeDesktop([&](DesktopState& d) {
    d.screen_cx = cx;
    d.screen_cy = cy;
  });
}

DWORD SetDesktopSession(DWORD session) {
  return ChangeDesktop([&](DesktopState& d) { d.session = session; });
}

DWORD SetWindowStationVisible(bool visible) {
  return ChangeDesktop([&](DesktopState& d) { d.station_visible = visible; });
}

DWORD SetWebViewRuntime(const std::optional<RendererCommand>& renderer) {
  return ChangeDesktop([&](DesktopState& d) { d.webview_runtime = renderer; });
}

DesktopView ReadDesktop() {
  Session s = OpenSession();
  if (s.error()) return {};
  DesktopState desktop;
  if (std::string err = LoadDesktop(s.machine(), &desktop); !err.empty()) {
    // The view has no place for an error, so it is told on stderr only and a view is returned all
    // the same.
    std::fprintf(stderr, "vx sim: desktop: %s\n", err.c_str());
  }
  return {.windows = desktop.windows, .foreground = desktop.foreground};
}

std::optional<LRESULT> SendWindowMessage(std::uint64_t hwnd, UINT message, WPARAM wparam,
                                         LPARAM lparam, std::chrono::milliseconds wait) {
  std::string folder;
  {
    // The session ends with this block, before the wait for an answer, as the window's procedure
    // may open one of its own.
    Session s = OpenSession();
    if (s.error()) return std::nullopt;
    folder = MachineFile(s.machine(), kWindowsFolder);
  }
  UniqueFd fd = ConnectInFolder(folder, WindowSocketName(hwnd));
  if (!fd.valid()) return std::nullopt;
  // Serve reads the same sequence: the kind, then message, wparam and lparam. 'S' asks for an
  // answer, and the 64-bit copies match the widths of its frame.
  const char kind = 'S';
  const std::uint64_t w = wparam;
  const std::int64_t l = lparam;
  if (!WriteAll(fd.get(), &kind, 1) || !WriteAll(fd.get(), &message, sizeof message) ||
      !WriteAll(fd.get(), &w, sizeof w) || !WriteAll(fd.get(), &l, sizeof l)) {
    return std::nullopt;
  }
  std::int64_t answer = 0;
  if (!ReadExactly(fd.get(), &answer, sizeof answer, static_cast<int>(wait.count()))) {
    return std::nullopt;
  }
  return answer;
}

SessionEnd EndSession(std::uint64_t hwnd, std::chrono::milliseconds wait) {
  SessionEnd end;
  end.query = SendWindowMessage(hwnd, WM_QUERYENDSESSION, 0, 0, wait);
  // A zero or missing answer leaves end empty, and WM_ENDSESSION is not sent.
  if (end.query && *end.query != 0) end.end = SendWindowMessage(hwnd, WM_ENDSESSION, 1, 0, wait);
  return end;
}

std::optional<WindowRecord> WaitForWindow(std::string_view title, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The loop keeps the temporary view alive while it runs, and the match is returned as a copy.
    for (const WindowRecord& w : ReadDesktop().windows) {
      if (w.title == title) return w;
    }
    // The deadline is tested after a look at the desktop, so even a wait of 0 reads it once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vx::win::sim
