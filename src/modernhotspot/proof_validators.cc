/*
 * Compares what the platform reports with the request that led to it. The three validators are
 * chains of early returns: the first mismatch decides the error, and an empty Error at the end
 * means nothing was left to object to. They keep no state, so the order of the checks is what a
 * caller can observe.
 */
#include "modernhotspot/proof_validators.h"

#include "base/ids.h"
#include "base/text.h"
#include "modernhotspot/identity.h"
#include "modernhotspot/op_error.h"

namespace vx::modernhotspot {
namespace {

Error Inspect(ErrorCodeValue code) { return MakeOpError(code, kPhaseInspect); }

}  // namespace

Error ValidateInspection(const Request& request, const Inspection& inspection) {
  const int64_t profiles = inspection.profile_match_count;
  // Checked before the profile is read, because the profile record is filled only for a count of
  // 1.
  if (profiles > 1) return Inspect(kCodeProfileAmbiguous);
  if (profiles == 1 && TrimSpace(inspection.profile.guid).empty()) {
    return Inspect(kCodeProfileNotFound);
  }
  if (profiles == 1 && !SameID(request.tun_adapter_guid, inspection.profile.guid)) {
    return Inspect(kCodeProfileNotFound);
  }
  // Comes before the zero-profile check, so an interface that was probed and is down, with 0
  // profiles, reports not ready instead of a missing profile.
  if (!inspection.tun_readiness.Ready()) return Inspect(kCodeTunNotReady);
  if (profiles == 0) return Inspect(kCodeProfileNotFound);
  if (inspection.wifi_match_count == 0) return Inspect(kCodeWiFiAdapterNotFound);
  if (inspection.wifi_match_count != 1) return Inspect(kCodeWiFiAdapterAmbiguous);
  if (TrimSpace(inspection.wifi_adapter.guid).empty()) return Inspect(kCodeWiFiAdapterNotFound);
  // An empty identity in the request left the choice to the platform, so there is nothing to
  // compare.
  if (!request.wifi_adapter_guid.empty() &&
      !SameID(request.wifi_adapter_guid, inspection.wifi_adapter.guid)) {
    return Inspect(kCodeWiFiAdapterNotFound);
  }
  if (inspection.capability == kCapabilityDisabled) return Inspect(kCodeCapabilityDisabled);
  if (inspection.capability == kCapabilityEnabled) return {};
  // Whatever is neither disabled nor enabled ends here, so an unfamiliar capability refuses the
  // start.
  return Inspect(kCodeCapabilityUnavailable);
}

Error ValidateStartResult(const Request& request, const StartResult& result) {
  const Snapshot& s = result.snapshot;
  if (result.operation_status != kOperationSuccess || s.operational_state != kStateOn ||
      s.ssid != request.ssid || !SameID(s.public_profile_guid, request.public_profile_guid) ||
      !SameID(s.wifi_adapter_guid, request.wifi_adapter_guid) || s.client_count < 0) {
    return MakeError("start snapshot does not prove the requested hotspot");
  }
  if (!SamePinSet(result.applied_pins, request.pins)) {
    return MakeError("start result does not prove all endpoint pins");
  }
  return {};
}

Error ValidateOffSnapshot(const Request& request, const Snapshot& snapshot) {
  if (snapshot.operational_state != kStateOff) return MakeError("hotspot is not off");
  // An empty identity is accepted, since the snapshot leaves it empty when there was not exactly
  // one match.
  if (!snapshot.public_profile_guid.empty() &&
      !SameID(snapshot.public_profile_guid, request.public_profile_guid)) {
    return MakeError("off snapshot public profile mismatch");
  }
  if (!snapshot.wifi_adapter_guid.empty() &&
      !SameID(snapshot.wifi_adapter_guid, request.wifi_adapter_guid)) {
    return MakeError("off snapshot WiFi adapter mismatch");
  }
  return {};
}

Result<std::string> RandomAttemptID() { return RandomHexId(kHexId32); }

}  // namespace vx::modernhotspot
