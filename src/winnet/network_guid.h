// Network GUID texts: one normal form for every comparison, the validity
// test, the owned-pair check and the braced form COM calls want.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "win/guid.h"

namespace vx::winnet {

// White space trimmed, then every "{" and "}" at either end, then lower
// case: " {6B29FC40-CA47-1067-B31D-00DD010662DA} " gives
// "6b29fc40-ca47-1067-b31d-00dd010662da".
std::string NormalizeNetworkGUID(std::string_view text);

// A GUID value as its text in normal form: lower case, no braces.
std::string NetworkGUIDText(const win::GUID& guid);

// In normal form, 36 characters: "-" at 8, 13, 18 and 23, hex digits
// elsewhere.
bool ValidNetworkGUID(std::string_view text);

// A pair of adapters the program may claim as its own: each at least 8
// bytes once trimmed of white space and braces, and the two different
// without regard to case. Well-formedness is not checked.
bool ValidOwnershipGUIDs(std::string_view first, std::string_view second);

// White space trimmed; a text that starts with "{" as it is, any other with
// stray braces trimmed and then wrapped in braces.
std::string Braces(std::string_view text);

// Every "{" and "}" at either end trimmed.
std::string_view TrimBraces(std::string_view text);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (either case) as a GUID value;
// "invalid GUID \"...\"" for anything else.
Result<win::GUID> ParseBracedGUID(std::string_view text);

}  // namespace vx::winnet
