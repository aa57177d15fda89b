/*
 * Turns the native inspection and snapshot into the backend's records, copying texts and numbers
 * so that the results hold no COM references. An adapter or profile GUID is passed on only when
 * exactly one match was found; the match counts are passed on in any case, so a reader can tell
 * none from several. MapInspection also derives the diagnostics, partly from fields it has just
 * set in the result.
 */
#include "modernhotspot/winrt/platform_mapping.h"

#include <chrono>

#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/name_tables.h"

namespace vx::modernhotspot::winrt {

namespace {

Outcome OutcomeFor(bool ok) { return ok ? Outcome(kOutcomeOk) : Outcome(kOutcomeBlocked); }

// `count` and `duration_ms` stay 0 for records that carry neither.
Diagnostic InspectRecord(DiagnosticCode code, Outcome outcome, std::int64_t count = 0,
                         std::int64_t duration_ms = 0) {
  return Diagnostic{.code = std::move(code),
                    .phase = kPhaseInspect,
                    .outcome = std::move(outcome),
                    .count = count,
                    .duration_ms = duration_ms,
                    .operation = nullptr};
}

}  // namespace

Inspection MapInspection(const NativeInspection& native) {
  Inspection out;
  out.identity.packaged = native.identity.packaged;
  out.identity.package_full_name = native.identity.package_full_name;
  // With 0 matches the profile fields stay empty, and the diagnostic below reports count 0 as
  // blocked.
  if (native.profile_match_count == 1) {
    out.profile.guid = WindowsGUIDText(native.profile.guid);
    out.profile.name = native.profile.name;
    out.profile.connectivity = ConnectivityName(native.profile.connectivity);
  }
  out.profile_source = ProfileSourceOf(native.profile_source);
  out.profile_candidate_count = native.profile_candidate_count;
  out.profile_match_count = native.profile_match_count;
  out.wifi_match_count = native.wifi_match_count;
  if (native.wifi_match_count == 1) out.wifi_adapter.guid = WindowsGUIDText(native.wifi.guid);
  // Must be set before the diagnostics are built, as must `profile_source`: both are read back
  // from `out` there.
  out.capability = InspectionCapability(native);

  // Access value 1 is the only one that counts as allowed; every other value gives a blocked
  // record whose code names it.
  const bool allowed = native.identity.wifi_access == 1;
  // Whole milliseconds only: 1.9 ms is recorded as 1, and anything under 1 ms as 0.
  auto duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(native.activation.duration);
  // The candidate count is always ok, since several candidates are normal, while the two match
  // counts are ok only at exactly 1. So 4 candidates with 1 match give two ok records, and 4 with
  // 0 matches give an ok and a blocked one.
  out.diagnostics = {
      InspectRecord(kDiagPackageIdentityChecked, kOutcomeOk, native.identity.packaged ? 1 : 0),
      InspectRecord(kDiagProfileMatchCount, OutcomeFor(native.profile_match_count == 1),
                    native.profile_match_count),
      InspectRecord(kDiagProfileCandidateCount, kOutcomeOk, native.profile_candidate_count),
      InspectRecord(PrefixedDiagnosticCode(kDiagPrefixProfileSource, out.profile_source.str()),
                    kOutcomeOk),
      InspectRecord(kDiagWiFiMatchCount, OutcomeFor(native.wifi_match_count == 1),
                    native.wifi_match_count),
      InspectRecord(PrefixedDiagnosticCode(kDiagPrefixWiFiAccess,
                                           WiFiAccessName(native.identity.wifi_access)),
                    OutcomeFor(allowed)),
      InspectRecord(
          PrefixedDiagnosticCode(kDiagPrefixTetheringCapability,
                                 CapabilityName(native.capability, native.capability_checked)),
          OutcomeFor(out.capability == kCapabilityEnabled)),
      InspectRecord(kDiagActivationFactoryAttempts, kOutcomeOk, native.activation.attempts),
      InspectRecord(kDiagActivationFactoryDuration, kOutcomeOk, 0, duration_ms.count()),
  };
  return out;
}

Snapshot MapSnapshot(const NativeSnapshot& native) {
  Snapshot out;
  out.operational_state = MapState(native.state);
  out.ssid = native.ssid;
  // Tested apart from the Wi-Fi match, so a snapshot may carry one GUID without the other.
  if (native.profile_match_count == 1)
    out.public_profile_guid = WindowsGUIDText(native.profile_guid);
  if (native.wifi_match_count == 1) out.wifi_adapter_guid = WindowsGUIDText(native.wifi_guid);
  out.client_count = native.client_count;
  out.radio_state = native.radio_state;
  out.wifi_match_count = native.wifi_match_count;
  return out;
}

}  // namespace vx::modernhotspot::winrt
