// Whether a process of this host still runs: its start time, which tells
// a live process from a later one that was given the same id.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::win::sim {

// The process's start time in clock ticks since boot; 0 when no such
// process runs (or it has ended and waits to be reaped).
std::uint64_t ProcessStartTime(DWORD pid);

}  // namespace vx::win::sim
