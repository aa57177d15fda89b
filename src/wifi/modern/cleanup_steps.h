// The stop steps a Mobile Hotspot teardown reports: seven slots, each
// "_ok", "_fail" or "_skipped".
#pragma once

#include <vector>

#include "modernhotspot/enums.h"

namespace vx::wifi {

// The slots in their order.
inline constexpr std::array<std::string_view, 7> kModernCleanupSlots = {
    "status_pre",   "stop_tethering", "engine_down", "stale_tun_cleanup",
    "release_pins", "journal_verify", "status_post"};

// One step per slot, in slot order: the slot's "_ok" step when recorded,
// else its "_fail" step when recorded, else its "_skipped" step.
std::vector<modernhotspot::CleanupStep> CompleteModernCleanupSteps(
    const std::vector<modernhotspot::CleanupStep>& recorded);

}  // namespace vx::wifi
