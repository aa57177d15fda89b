// The bypass router undone from its journal, on adapters proven to be the
// journaled ones: journaled values written back whatever they are now, the
// gateway address, the hotspot route and the firewall rule removed, and an
// older journal's IPv6 binding restored; then IPEnableRouter switched back.
#pragma once

#include <cstdint>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "winnet/helpers/native_helper_process.h"
#include "winnet/journals/bypass_journal.h"

namespace vx::winnet {

// The undo steps; each runs even after an earlier one failed. A bad journal
// or adapters that are not the journaled ones end it before any change
// (BypassNativeError OWNERSHIP_JOURNAL / OWNERSHIP_ADAPTER).
Error TeardownBypassRouterNative(const Context& ctx, const BypassJournal& journal,
                                 const NativeHelperTimings& timings = {});

// 192.168.137.1/24 taken off the interface, and proven gone.
Error DeleteBypassGatewayAddressOnInterfaceNative(const Context& ctx, std::uint32_t index);
// Every 192.168.137.0/24 route on the interface deleted, and counted again.
Error DeleteBypassHotspotRoutesOnInterfaceNative(const Context& ctx, std::uint32_t index);
Result<int> BypassHotspotRouteCountOnInterfaceNative(const Context& ctx, std::uint32_t index);

}  // namespace vx::winnet
