// How far the proxy engine's TUN adapter has come up in Windows, read
// through IP Helper on the caller's task. An adapter that is not there yet
// and rows or tables that cannot be read are no errors: they show in the
// record, which then is not ready.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "modernhotspot/records.h"
#include "win/guid.h"

namespace vx::modernhotspot::winrt {

// The record is probed also when an error comes with it.
struct TUNReadinessRead {
  TUNReadiness readiness;
  Error err;
};
TUNReadinessRead InspectTUNReadinessNative(const Context& ctx, std::uint64_t luid,
                                           std::uint32_t if_index, const win::GUID& tun_guid);

// Routes into the interface, host routes and loopback routes left out, over
// both families; 0 for index 0.
std::int64_t CountTUNRoutes(std::uint32_t if_index);

}  // namespace vx::modernhotspot::winrt
