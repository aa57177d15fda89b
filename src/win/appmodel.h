// The package identity of the running process.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::win {

using LONG = std::int32_t;

inline constexpr LONG APPMODEL_ERROR_NO_PACKAGE = 15700;

// The process's package full name, in the two-call protocol: with
// `*length` too small (0 and no buffer included), ERROR_INSUFFICIENT_BUFFER
// and `*length` set to the units needed, terminator included. An unpackaged
// process gets APPMODEL_ERROR_NO_PACKAGE.
LONG GetCurrentPackageFullName(std::uint32_t* length, char16_t* package_full_name);

}  // namespace vx::win
