// The machine's DPAPI key: 32 random bytes made with the machine, kept as
// hex in <machine>/dpapi.key, read once per process.
#pragma once

#include <string>
#include <string_view>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

inline constexpr std::string_view kDpapiKeyFile = "dpapi.key";

// Writes a fresh key for the new machine `made`: "" or what went wrong.
std::string WriteNewDpapiKey(const Machine& made);
// The key, or null when the file is unreadable (reported on standard
// error). The caller holds the session.
const std::string* DpapiKey(const Machine& m);

}  // namespace vx::win::sim
