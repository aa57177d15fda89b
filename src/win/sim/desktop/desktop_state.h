// The machine's desktop, kept in <machine>/desktop.json (absent: a
// 1920 x 1080 screen, session 1 on a visible window station, no WebView2
// runtime, no windows): what the machine declares and every top-level
// window of a live process. A window whose process has ended is gone the
// next time the file is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/types.h"

namespace vx::win::sim {

// The program a WebView2 window's page runs in: started with `arguments`,
// then the address, the window's socket folder and the socket's name.
struct RendererCommand {
  std::string program;
  std::vector<std::string> arguments;
};

struct DwmCall {
  std::uint32_t attribute = 0;
  std::string value;  // the bytes, in hexadecimal
  std::int32_t result = 0;
};

struct WindowMargins {
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const WindowMargins&) const = default;
};

struct WindowRecord {
  std::uint64_t hwnd = 0;
  DWORD process = 0;
  std::uint64_t process_start = 0;
  DWORD thread = 0;
  std::string class_name;
  std::string title;
  std::uint64_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  bool minimised = false;
  // Moves the user began by pressing on the caption.
  int move_loops = 0;
  // Every DwmSetWindowAttribute call in order, and the values the build
  // took, by attribute.
  std::vector<DwmCall> dwm_calls;
  std::map<std::uint32_t, std::string> dwm;
  std::optional<WindowMargins> margins;
};

struct DesktopState {
  int screen_cx = 1920;
  int screen_cy = 1080;
  DWORD session = 1;
  bool station_visible = true;
  std::optional<RendererCommand> webview_runtime;
  std::uint64_t next_window = 0x10010;
  std::uint64_t foreground = 0;
  std::vector<WindowRecord> windows;

  WindowRecord* Find(std::uint64_t hwnd);
};

inline constexpr std::string_view kDesktopFile = "desktop.json";
// "" or what went wrong; windows of ended processes are left out.
std::string LoadDesktop(const Machine& m, DesktopState* state);
std::string StoreDesktop(const Machine& m, const DesktopState& state);

inline std::uint64_t WindowValue(HANDLE hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }
inline HANDLE WindowHandle(std::uint64_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

}  // namespace vx::win::sim
