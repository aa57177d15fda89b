// The Desktop Window Manager's calls on a window of this process. They
// return an HRESULT: S_OK, E_INVALIDARG for an attribute this Windows build
// does not know, E_HANDLE for no window of this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "win/types.h"
#include "win/winuser.h"

namespace vx::win {

inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);

inline constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE_BEFORE_20H1 = 19;
inline constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr DWORD DWMWA_WINDOW_CORNER_PREFERENCE = 33;
inline constexpr DWORD DWMWA_BORDER_COLOR = 34;
inline constexpr DWORD DWMWA_CAPTION_COLOR = 35;
inline constexpr DWORD DWMWCP_ROUND = 2;

struct MARGINS {
  std::int32_t cxLeftWidth = 0;
  std::int32_t cxRightWidth = 0;
  std::int32_t cyTopHeight = 0;
  std::int32_t cyBottomHeight = 0;
};

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, std::span<const std::byte> value);
HRESULT DwmExtendFrameIntoClientArea(HWND window, const MARGINS& margins);

}  // namespace vx::win
