/*
 * Gathers what a tethering request needs to know, step by step, into one inspection record:
 * package identity, profile, Wi-Fi adapter, then capability. Each step stores its findings before
 * the next begins, so an early return leaves the earlier ones in place. The capability comes last
 * because it is asked of the profile found before. The whole pass must run inside an initialised
 * apartment, since it activates and holds Windows Runtime objects.
 */
#include "modernhotspot/winrt/native_inspection.h"

#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/package_identity.h"

namespace vx::modernhotspot::winrt {

Capability InspectionCapability(const NativeInspection& inspection) {
  // Access outranks the capability: without it the answer is "unavailable" even when a capability
  // was read.
  if (inspection.identity.wifi_access != win::WiFiAccessStatus_Allowed) {
    return kCapabilityUnavailable;
  }
  if (!inspection.capability_checked) return kCapabilityUnknown;
  return inspection.capability != 0 ? kCapabilityDisabled : kCapabilityEnabled;
}

Result<std::int32_t> TetheringCapabilityOf(const Context& ctx, win::IConnectionProfile* profile,
                                           ActivationRetryStats* stats) {
  auto statics = ActivationFactory<win::INetworkOperatorTetheringManagerStatics2>(
      ctx, win::RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringManager,
      win::IID_INetworkOperatorTetheringManagerStatics2, stats);
  if (!statics.ok()) return statics.error();
  // The starting value only gives the call somewhere to write; it is returned solely after the
  // call succeeded, so a failure never reads as enabled.
  win::TetheringCapability capability = win::TetheringCapability_Enabled;
  if (Error err = ErrorForHR(
          "Tethering.GetCapabilityFromConnectionProfile",
          (*statics)->GetTetheringCapabilityFromConnectionProfile(profile, &capability))) {
    return err;
  }
  return static_cast<std::int32_t>(capability);
}

Error InspectNative(const Context& ctx, const Timing& timing, const NativeRequest& request,
                    NativeInspection* inspection) {
  Result<PackageIdentity> identity = ReadPackageIdentity();
  if (!identity.ok()) return identity.error();
  inspection->identity.packaged = identity->packaged;
  inspection->identity.package_full_name = identity->package_full_name;

  // The same retry statistics go to all three activating steps, so they cover the whole pass.
  ExactProfile profile = FindExactProfile(ctx, request.tun_guid, &inspection->activation);
  if (profile.err) return profile.err;
  inspection->profile = std::move(profile.profile);
  inspection->profile_match_count = profile.match_count;
  inspection->profile_candidate_count = profile.candidate_count;
  inspection->profile_source = profile.source;

  ExactWiFiAdapter wifi =
      FindExactWiFiAdapter(ctx, timing, request.wifi_guid, &inspection->activation);
  // Stored before the error test, so a failed adapter search still reports the access status it
  // came back with.
  inspection->identity.wifi_access = wifi.access;
  if (wifi.err) return wifi.err;
  inspection->wifi = std::move(wifi.chosen);
  inspection->wifi_match_count = wifi.match_count;

  // With no match or several there is no single profile to ask about. The step is then skipped
  // without error, `capability_checked` stays false, and InspectionCapability answers "unknown" if
  // access is allowed.
  if (inspection->profile_match_count == 1 && inspection->profile.ptr) {
    Result<std::int32_t> capability =
        TetheringCapabilityOf(ctx, inspection->profile.ptr.get(), &inspection->activation);
    if (!capability.ok()) return capability.error();
    inspection->capability = *capability;
    inspection->capability_checked = true;
  }
  return {};
}

}  // namespace vx::modernhotspot::winrt
