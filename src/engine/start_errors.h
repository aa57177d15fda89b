// How the dataplane start reads a failed start of the proxy engine: by
// the words of its error, lower-cased, as the library words them.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::engine {

// The name prefix of the program's TUN adapters.
inline constexpr std::string_view kTunPrefix = "vudud";

// A listen that found its address taken.
bool IsAddrInUse(const Error& err);
// A TUN adapter that collided with one already there (or did not come up
// in time), or its journal with the one a dead run left.
bool IsTunAdapterConflict(const Error& err);

}  // namespace vx::engine
