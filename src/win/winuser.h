// user32: message boxes. Windows of the desktop join this family as the
// programs need them. Functions return a value with the Windows error
// number (0 on success).
#pragma once

#include <optional>
#include <string_view>

#include "win/types.h"

namespace vx::win {

using HWND = HANDLE;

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

}  // namespace vx::win
