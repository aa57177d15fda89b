// A network manager that has no gateway side: every call goes to the
// manager it wraps, which a cast to GatewayManager no longer finds.
#pragma once

#include <memory>

#include "winnet/manager.h"

namespace vx::wifi::testing {

// Passes each overridden call straight to the wrapped manager and hands its result back unchanged,
// so callers get the inner manager's real behaviour behind another dynamic type. Because the class
// derives from winnet::Manager alone, a dynamic cast examines this wrapper and cannot reach
// further interfaces of the inner object. It keeps no state besides the shared pointer, so the
// order of calls matters only as far as the inner manager makes it matter.
class ManagerWithoutGateway final : public winnet::Manager {
 public:
  // The inner manager must not be null: the forwards dereference it without a check.
  explicit ManagerWithoutGateway(std::shared_ptr<winnet::Manager> inner) : in_(std::move(inner)) {}

// The first argument is the whole declaration, whose parameter names the second reuses. With
// override, a signature that drifts from the base stops compiling. A comma outside parentheses, as
// in a two-argument template return type, would split the macro's arguments.
#define VX_FWD(sig, call) \
  sig override { return in_->call; }
  VX_FWD(Result<winnet::Adapter> FindAdapter(std::string_view t), FindAdapter(t))
  VX_FWD(Result<bool> IsElevated(), IsElevated())
  VX_FWD(Result<std::vector<winnet::Adapter>> ListAdapters(), ListAdapters())
  VX_FWD(winnet::StaleTunCleanup CleanupStaleTun(std::string_view m), CleanupStaleTun(m))
  VX_FWD(Error ForceRemoveTunAdapter(std::string_view m), ForceRemoveTunAdapter(m))
  VX_FWD(winnet::LegacyPreflightOutcome LegacyHotspotPreflightContext(const Context& c),
         LegacyHotspotPreflightContext(c))
  VX_FWD(Error StartHotspotContext(const Context& c, std::string_view s, std::string_view k),
         StartHotspotContext(c, s, k))
  VX_FWD(Error StopHotspot(), StopHotspot())
  VX_FWD(Error EnableSharingContext(const Context& c, std::string_view a, std::string_view b),
         EnableSharingContext(c, a, b))
  VX_FWD(Error DisableSharingExact(std::string_view a, std::string_view b),
         DisableSharingExact(a, b))
  VX_FWD(Result<bool> HasActiveSharingContext(const Context& c), HasActiveSharingContext(c))
  VX_FWD(Error PrepareRuntimeOwnership(std::string_view s, bool i), PrepareRuntimeOwnership(s, i))
  VX_FWD(Error MarkRuntimeHotspotStarting(), MarkRuntimeHotspotStarting())
  VX_FWD(Error MarkRuntimeHotspotOwned(std::uint32_t i), MarkRuntimeHotspotOwned(i))
  VX_FWD(Error MarkRuntimeICSStarting(std::string_view a, std::string_view b),
         MarkRuntimeICSStarting(a, b))
  VX_FWD(Error MarkRuntimeICSOwned(), MarkRuntimeICSOwned())
  VX_FWD(Error ClearRuntimeOwnership(), ClearRuntimeOwnership())
  VX_FWD(Error EnableBypassRouterContext(const Context& c, std::uint32_t h, std::uint32_t t),
         EnableBypassRouterContext(c, h, t))
  VX_FWD(Error VerifyBypassRouterContext(const Context& c, std::uint32_t h, std::uint32_t t),
         VerifyBypassRouterContext(c, h, t))
  VX_FWD(Error VerifyDestinationRouteContext(const Context& c, std::string_view d, std::uint32_t t),
         VerifyDestinationRouteContext(c, d, t))
  VX_FWD(Error DisableBypassRouter(std::uint32_t h, std::uint32_t t), DisableBypassRouter(h, t))
  VX_FWD(Error CleanupRuntimeResidue(), CleanupRuntimeResidue())
  VX_FWD(Error RecoverOwnedRuntimeOnly(), RecoverOwnedRuntimeOnly())
#undef VX_FWD

 private:
  // Shared ownership keeps the inner manager alive as long as the wrapper, even if the test drops
  // its own pointer.
  std::shared_ptr<winnet::Manager> in_;
};

}  // namespace vx::wifi::testing
