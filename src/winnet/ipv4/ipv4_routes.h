// The bypass router's on-link route 192.168.137.0/24: found and created.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace vx::winnet {

struct BypassHotspotRouteState {
  int count = 0;               // routes to exactly 192.168.137.0/24, on any interface
  bool all_on_hotspot = true;  // every one of them on the hotspot (true when none)
};

Result<BypassHotspotRouteState> BypassHotspotRouteStateNative(const Context& ctx,
                                                              std::uint32_t hotspot_index);

// On-link on the hotspot, metric 0, protocol MIB_IPPROTO_NETMGMT.
Error CreateBypassHotspotRouteNative(std::uint32_t hotspot_index);

}  // namespace vx::winnet
