// The Desktop Window Manager on this process's windows: every attribute
// call is recorded with its answer; an attribute newer than the machine's
// Windows build is refused as that build refuses it, and the window keeps
// its default.
#include <cstdio>

#include "win/com.h"
#include "win/dwmapi.h"
#include "win/process.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/desktop/desktop_state.h"
#include "win/sim/desktop/local_windows.h"

namespace vx::win {
namespace {

// The first build that knows each attribute the programs set.
ULONG FirstBuildOf(DWORD attribute) {
  // The caller refuses when the machine's build is below this number: build 19045 takes the dark
  // mode attribute (18985) but not the corner preference (22000).
  switch (attribute) {
    case DWMWA_USE_IMMERSIVE_DARK_MODE_BEFORE_20H1:
      return 17763;
    case DWMWA_USE_IMMERSIVE_DARK_MODE:
      return 18985;
    case DWMWA_WINDOW_CORNER_PREFERENCE:
    case DWMWA_BORDER_COLOR:
    case DWMWA_CAPTION_COLOR:
      return 22000;
    default:
      // 0 lets any build pass for attributes 1 to 18. The largest ULONG stands for an attribute
      // that is not known.
      return attribute >= 1 && attribute <= 18 ? 0 : ~ULONG{0};
  }
}

std::string Hex(std::span<const std::byte> bytes) {
  std::string out;
  // Two digits and the NUL that snprintf adds.
  char two[3];
  for (std::byte b : bytes) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    out += two;
  }
  return out;
}

template <class Change>
HRESULT ChangeOwnWindow(std::string_view function, HWND window, Change change) {
  // The call is named by the window's handle in hexadecimal, which is what faults for window calls
  // are matched against.
  sim::Session s = sim::BeginCall(function, sim::WindowSocketName(sim::WindowValue(window)));
  if (s.error()) return HRESULT_FROM_WIN32(s.error());
  sim::DesktopState desktop;
  if (std::string err = sim::LoadDesktop(s.machine(), &desktop); !err.empty()) {
    return HRESULT_FROM_WIN32(sim::StateFileStatus(err));
  }
  sim::WindowRecord* w = desktop.Find(sim::WindowValue(window));
  // A window of another process is on the same desktop but may not be changed from here; nothing
  // is stored then.
  if (!w || w->process != GetCurrentProcessId()) return E_HANDLE;
  // The state is stored even when change returns a failure, because a refused attribute call must
  // still be recorded. An error of the store takes the place of the result.
  HRESULT result = change(s.machine(), *w);
  if (DWORD err = sim::StateFileStatus(sim::StoreDesktop(s.machine(), desktop))) {
    return HRESULT_FROM_WIN32(err);
  }
  return result;
}

}  // namespace

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, std::span<const std::byte> value) {
  return ChangeOwnWindow(
      "DwmSetWindowAttribute", window, [&](const sim::Machine& m, sim::WindowRecord& w) {
        HRESULT result = S_OK;
        // The value must be exactly four bytes. On a refusal w.dwm keeps what an earlier call set.
        if (m.traits.build < FirstBuildOf(attribute) || value.size() != 4) {
          result = E_INVALIDARG;
        } else {
          w.dwm[attribute] = Hex(value);
        }
        w.dwm_calls.push_back({.attribute = attribute, .value = Hex(value), .result = result});
        return result;
      });
}

HRESULT DwmExtendFrameIntoClientArea(HWND window, const MARGINS& margins) {
  return ChangeOwnWindow(
      "DwmExtendFrameIntoClientArea", window, [&](const sim::Machine&, sim::WindowRecord& w) {
        // Both structs go left, right, top, bottom. The new margins replace the former ones, with
        // no test of the build and no entry in dwm_calls.
        w.margins = sim::WindowMargins{margins.cxLeftWidth, margins.cxRightWidth,
                                       margins.cyTopHeight, margins.cyBottomHeight};
        return S_OK;
      });
}

}  // namespace vx::win
