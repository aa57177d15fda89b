// Internet Connection Sharing of the legacy hotspot: the TUN adapter's
// connection shared as the public side and the hosted network's as the
// private side, enabled and disabled on exactly that owned pair, and the
// question whether any connection shares at all.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "winnet/helpers/native_helper_process.h"

namespace vx::winnet {

// White space, then braces trimmed, then lower case.
std::string NormalizeConnectionGUID(std::string_view guid);

// Refuses (changing nothing) while any connection already shares; then
// shares the public and the private connection, in enumeration order. A
// side enabled before a failure stays enabled.
Error EnableSharingNative(const Context& ctx, std::string_view public_guid,
                          std::string_view private_guid);
// Turns sharing off on whichever of the two connections shares; one gone
// or unshared is no failure.
Error DisableSharingNative(const Context& ctx, std::string_view public_guid,
                           std::string_view private_guid);

// The pair must be an owned pair; "EnableSharing failed: <cause>".
Error EnableSharingContext(const Context& ctx, std::string_view public_guid,
                           std::string_view private_guid);
// Looser than the enable: both given and different; bounded by its own
// 15 s, which the caller cannot cancel. "DisableSharingExact failed:
// <cause>".
Error DisableSharingExact(std::string_view public_guid, std::string_view private_guid);
inline constexpr SteadyDuration kDisableSharingLimit = std::chrono::seconds(15);

// SharedAccess stopped: no sharing, no COM. Running: the ics-inspect
// helper child answers. Any state between: "SharedAccess 状态不稳定: <n>".
Result<bool> HasActiveSharingContext(const Context& ctx, const NativeHelperTimings& timings = {});

inline constexpr std::string_view kSharedAccessService = "SharedAccess";

}  // namespace vx::winnet
