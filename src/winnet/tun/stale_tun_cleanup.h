// Removal of the product's leftover TUN devices, and only them: exactly one
// journal must prove the device its own. The removal runs in the
// tun-cleanup helper child, which proves the authority again; afterwards
// nothing may be left, and the authority is retired.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "winnet/adapter.h"
#include "winnet/helpers/native_helper_parents.h"
#include "winnet/helpers/native_helper_replies.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {

struct StaleTunCleanup {
  // The adapters concerned: those matched by name on a refusal, the
  // authority's own once a removal was tried; none when nothing had to go.
  std::vector<Adapter> adapters;
  // A ForeignTunError for every refusal or failure of ownership, removal
  // or the check afterwards.
  Error error;
};

// The removal step; the default runs the helper child.
struct StaleTunSteps {
  std::function<TunCleanupRun(const Context&, const TunCleanupAuthority&)> remove =
      [](const Context& ctx, const TunCleanupAuthority& authority) {
        return CleanupTunDevicesNativeIsolated(ctx, authority);
      };
};

// "unsupported tun cleanup marker" for any marker but "vudud" (trimmed,
// without regard to case), with nothing done; an adapter-listing error
// comes back unchanged.
StaleTunCleanup CleanupStaleTun(std::string_view marker, const StaleTunSteps& steps = {});

const Error& UnsupportedTunCleanupMarker();

}  // namespace vx::winnet
