// The two Mobile Hotspot journals finished or thrown away by a backend
// made for that one call, so a process without a controller (or a
// controller whose own backends are busy) can do it.
#pragma once

#include <chrono>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vx::wifi {

inline constexpr SteadyDuration kModernOfflineRecoveryLimit = std::chrono::seconds(60);

// Recover of a fresh production backend over the journal in the data
// folder, bounded by kModernOfflineRecoveryLimit, then its Close; both
// failures joined.
Error RecoverProductionModernOffline();
Error RecoverProductionGatewayPinsOffline();

// ResetJournal of a fresh production backend: the pins the journal
// records as owned released first, so deleting the file strands none,
// then the file deleted whatever the release gave. A missing journal is
// success; an unset ProgramData is the path's error.
Error ResetProductionModernJournal();
Error ResetProductionGatewayPinsJournal();

}  // namespace vx::wifi
