// GUID texts as the platform reads and writes them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "win/guid.h"

namespace vx::modernhotspot::winrt {

// Blanks trimmed; braces added when the text does not begin with one; then
// read as a braced GUID of either case. "GUID 为空" for a blank text,
// "解析 GUID \"<input>\": <parser's error>" for one that does not parse.
Result<win::GUID> NormalizeGUID(std::string_view text);

// The Windows text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38
// characters in upper-case hexadecimal.
std::string WindowsGUIDText(const win::GUID& guid);

// Blanks trimmed, then every leading and trailing brace removed, then lower
// case: how pin GUIDs are compared.
std::string CanonicalGUIDText(std::string_view text);

}  // namespace vx::modernhotspot::winrt
