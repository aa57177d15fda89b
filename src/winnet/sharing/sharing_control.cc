/*
 * Switches Internet Connection Sharing for a pair of connections and answers whether sharing is
 * active. Both switches open one sharing-manager session, walk its connection list and match
 * elements by normalised GUID; the first failing element ends the walk and becomes the result.
 * Enabling walks twice, once to look and once to change, while disabling needs a single pass.
 * EnableSharingContext and DisableSharingExact check the pair first, because the native functions
 * do not.
 */
#include "winnet/sharing/sharing_control.h"

#include "base/strcat.h"
#include "base/text.h"
#include "win/services.h"
#include "winnet/helpers/native_helper_parents.h"
#include "winnet/legacy/legacy_service_control.h"
#include "winnet/network_guid.h"
#include "winnet/sharing/hnet_share_session.h"

namespace vx::winnet {
namespace {

// The element's GUID in normal form.
Result<std::string> ElementGUID(win::INetSharingManager* manager, win::IUnknown* element) {
  auto props = ConnProps(manager, element);
  if (!props.ok()) return props.error();
  return NormalizeConnectionGUID(props->guid);
}

}  // namespace

std::string NormalizeConnectionGUID(std::string_view guid) { return NormalizeNetworkGUID(guid); }

Error EnableSharingNative(const Context& ctx, std::string_view public_guid,
                          std::string_view private_guid) {
  std::string pub = NormalizeConnectionGUID(public_guid);
  std::string priv = NormalizeConnectionGUID(private_guid);
  // Set when a side is seen, before it is switched on; a failed switch is reported through err
  // instead.
  bool public_found = false, private_found = false;
  Error err = WithHNetShareObserved({}, [&](win::INetSharingManager* manager) -> Error {
    Error refused = EachConnectionObserved({}, manager, [&](win::IUnknown* element) -> Error {
      if (ctx.Done()) return ctx.Err();
      auto config = SharingConfigPtr(manager, element);
      if (!config.ok()) return config.error();
      auto enabled = CfgSharingEnabled(config->get());
      if (!enabled.ok()) return enabled.error();
      // The GUID is not compared, so the pair itself counts too: enabling a pair that already
      // shares is refused until it has been disabled.
      if (*enabled) return MakeError("foreign ICS binding active");
      return {};
    });
    // The look must finish before the first change; folded into the second walk, it could find a
    // sharing connection after one side was already switched on.
    if (refused) return refused;
    return EachConnectionObserved({}, manager, [&](win::IUnknown* element) -> Error {
      if (ctx.Done()) return ctx.Err();
      auto guid = ElementGUID(manager, element);
      if (!guid.ok()) return guid.error();
      win::SHARINGCONNECTIONTYPE type;
      if (*guid == pub) {
        public_found = true;
        type = win::ICSSHARINGTYPE_PUBLIC;
      } else if (*guid == priv) {
        private_found = true;
        type = win::ICSSHARINGTYPE_PRIVATE;
      } else {
        return {};
      }
      auto config = SharingConfigPtr(manager, element);
      if (!config.ok()) return config.error();
      return CfgEnableSharing(config->get(), type);
    });
  });
  if (err) return err;
  // The walk succeeds even when nothing matched, so a missing side only shows here, after the side
  // that was found has been switched on.
  if (public_found && private_found) return {};
  return MakeError(StrCat("owned ICS endpoints not both present public=", public_found,
                          " private=", private_found));
}

Error DisableSharingNative(const Context& ctx, std::string_view public_guid,
                           std::string_view private_guid) {
  std::string pub = NormalizeConnectionGUID(public_guid);
  std::string priv = NormalizeConnectionGUID(private_guid);
  return WithHNetShareObserved({}, [&](win::INetSharingManager* manager) {
    return EachConnectionObserved({}, manager, [&](win::IUnknown* element) -> Error {
      if (ctx.Done()) return ctx.Err();
      auto guid = ElementGUID(manager, element);
      if (!guid.ok()) return guid.error();
      // Other connections are passed over before their configuration is asked for, so a failure to
      // get it cannot stop the walk.
      if (*guid != pub && *guid != priv) return {};
      auto config = SharingConfigPtr(manager, element);
      if (!config.ok()) return config.error();
      auto enabled = CfgSharingEnabled(config->get());
      if (!enabled.ok()) return enabled.error();
      if (!*enabled) return {};
      return CfgDisableSharing(config->get());
    });
  });
}

Error EnableSharingContext(const Context& ctx, std::string_view public_guid,
                           std::string_view private_guid) {
  if (!ValidOwnershipGUIDs(public_guid, private_guid)) {
    return MakeError("EnableSharing: invalid ownership GUIDs");
  }
  return Wrap(EnableSharingNative(ctx, public_guid, private_guid), "EnableSharing failed");
}

Error DisableSharingExact(std::string_view public_guid, std::string_view private_guid) {
  std::string_view pub = TrimSpace(public_guid);
  std::string_view priv = TrimSpace(private_guid);
  // Braces and letter case are ignored: "{AB}" and "ab" are one connection and are refused.
  if (pub.empty() || priv.empty() || EqualFoldAscii(TrimBraces(pub), TrimBraces(priv))) {
    return MakeError("DisableSharingExact: invalid ownership GUIDs");
  }
  // The limit is tested as each connection is reached, so a COM call already under way is not cut
  // short by it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), kDisableSharingLimit);
  return Wrap(DisableSharingNative(ctx, public_guid, private_guid), "DisableSharingExact failed");
}

Result<bool> HasActiveSharingContext(const Context& ctx, const NativeHelperTimings& timings) {
  auto state = QueryServiceState(kSharedAccessService);
  if (!state.ok()) return Wrap(state.error(), "检查 SharedAccess 状态");
  if (*state == win::SERVICE_STOPPED) return false;
  if (*state == win::SERVICE_RUNNING) {
    auto active = HasActiveSharingNativeIsolated(ctx, timings);
    if (!active.ok()) return Wrap(active.error(), "检查 ICS 活动绑定");
    return *active;
  }
  // A starting or stopping service gives an error, never false, so the caller cannot mistake it
  // for no sharing.
  return MakeError(StrCat("SharedAccess 状态不稳定: ", *state));
}

}  // namespace vx::winnet
