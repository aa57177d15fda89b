// GUID texts of the simulated machine: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win/guid.h"

namespace vx::win::sim {

// Lower case, no braces.
std::string GuidText(const GUID& guid);
// "{XXXXXXXX-...}", as adapter names and the registry write them.
std::string BracedGuidText(const GUID& guid);
// With or without braces, either case.
std::optional<GUID> ParseGuid(std::string_view text);
// A fresh random (version 4) GUID.
GUID NewGuid();

}  // namespace vx::win::sim
