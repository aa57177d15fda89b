// BSTR: the length-prefixed UTF-16 strings of COM automation. Plain process
// memory: these calls never touch the machine.
#pragma once

#include <string_view>

#include "win/types.h"

namespace vx::win {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A new BSTR holding `text`; null when out of memory.
BSTR SysAllocStringLen(std::u16string_view text);
// Frees a BSTR from SysAllocStringLen; null is fine.
void SysFreeString(BSTR text);
// The length in UTF-16 units; 0 for null.
UINT SysStringLen(BSTR text);

}  // namespace vx::win
