// What an attempt's failure was: the codes of OpError, each with the phases
// it is raised in. This is the one list; every other place names a
// constant from it.
#pragma once

#include <array>

#include "modernhotspot/enums.h"

namespace vx::modernhotspot {

// Not defined in this header: it serves as the type parameter that gives error codes a type of
// their own, so that a code and a phase, which uses PhaseTag with the same template, are not the
// same type.
struct ErrorCodeTag;
using ErrorCode = OpenEnum<ErrorCodeTag>;
using ErrorCodeValue = EnumValue<ErrorCodeTag>;

// A new constant needs an entry in kErrorCodes as well. Declared alone it still compiles, but
// IsListedErrorCode looks at the table and returns false for it. The table keeps the order of
// these declarations, which makes a left-out entry easier to spot.
inline constexpr ErrorCodeValue kCodeInvalidRequest{"invalid_request"};
inline constexpr ErrorCodeValue kCodeFeatureGateFailed{"feature_gate_failed"};
inline constexpr ErrorCodeValue kCodeFeatureDisabled{"feature_disabled"};
// Listed for both prepare and start, so the code alone does not tell which of the two phases
// failed.
inline constexpr ErrorCodeValue kCodePrepareFailed{"prepare_failed"};
inline constexpr ErrorCodeValue kCodePrepareResultInvalid{"prepare_result_invalid"};
inline constexpr ErrorCodeValue kCodeJournalFailed{"journal_failed"};
inline constexpr ErrorCodeValue kCodeJournalConflict{"journal_conflict"};
// The one code listed with four phases: prepare, start, stop and recovery. It fills every phase
// slot of its entry.
inline constexpr ErrorCodeValue kCodeAttemptActive{"attempt_active"};
// From here to kCodeCapabilityUnavailable the table gives each code the inspect phase alone.
inline constexpr ErrorCodeValue kCodeInspectFailed{"inspect_failed"};
inline constexpr ErrorCodeValue kCodeTunReadinessFailed{"tun_readiness_failed"};
inline constexpr ErrorCodeValue kCodeProfileAmbiguous{"profile_ambiguous"};
inline constexpr ErrorCodeValue kCodeProfileNotFound{"profile_not_found"};
inline constexpr ErrorCodeValue kCodeTunNotReady{"tun_not_ready"};
inline constexpr ErrorCodeValue kCodeWiFiAdapterAmbiguous{"wifi_adapter_ambiguous"};
inline constexpr ErrorCodeValue kCodeWiFiAdapterNotFound{"wifi_adapter_not_found"};
inline constexpr ErrorCodeValue kCodeCapabilityDisabled{"capability_disabled"};
inline constexpr ErrorCodeValue kCodeCapabilityUnavailable{"capability_unavailable"};
// From here to kCodeBandReadbackMismatch the table gives the start phase alone, except for
// kCodeStaleGeneration.
inline constexpr ErrorCodeValue kCodeStartFailed{"start_failed"};
inline constexpr ErrorCodeValue kCodeStartTimeout{"start_timeout"};
inline constexpr ErrorCodeValue kCodeStartResultInvalid{"start_result_invalid"};
// Listed under kPhaseLateResult, a phase no other entry of the table carries.
inline constexpr ErrorCodeValue kCodeStaleGeneration{"stale_generation"};
inline constexpr ErrorCodeValue kCodeForeignHotspot{"foreign_hotspot"};
inline constexpr ErrorCodeValue kCodeWiFiOff{"wifi_off"};
inline constexpr ErrorCodeValue kCodeBluetoothOff{"bluetooth_off"};
inline constexpr ErrorCodeValue kCodeMobileBroadbandOff{"mobile_broadband_off"};
inline constexpr ErrorCodeValue kCodeEntitlementRequired{"entitlement_required"};
inline constexpr ErrorCodeValue kCodeEntitlementTimeout{"entitlement_timeout"};
inline constexpr ErrorCodeValue kCodeOperationInProgress{"operation_in_progress"};
inline constexpr ErrorCodeValue kCodeNetworkLimited{"network_limited"};
inline constexpr ErrorCodeValue kCodeRadioRestriction{"radio_restriction"};
inline constexpr ErrorCodeValue kCodeBandInterference{"band_interference"};
inline constexpr ErrorCodeValue kCodeStatusUnavailable{"status_unavailable"};
inline constexpr ErrorCodeValue kCodeWinRTStatusUnknown{"winrt_status_unknown"};
inline constexpr ErrorCodeValue kCodeBandUnsupported{"band_unsupported"};
inline constexpr ErrorCodeValue kCodeBandConfigFailed{"band_config_failed"};
inline constexpr ErrorCodeValue kCodeBandReadbackMismatch{"band_readback_mismatch"};
inline constexpr ErrorCodeValue kCodeStopFailed{"stop_failed"};
inline constexpr ErrorCodeValue kCodeStopResultInvalid{"stop_result_invalid"};
inline constexpr ErrorCodeValue kCodeRecoveryFailed{"recovery_failed"};

// IsListedErrorCode compares the code and ignores the phases, so a wrong phase list does not
// change its answer.
struct ErrorCodeEntry {
  ErrorCodeValue code;
  // The phases the code is raised in; unused slots are empty.
  std::array<EnumValue<PhaseTag>, 4> phases;
};

// The size is written out and must change together with the entries. A fortieth entry under a size
// of 39 does not compile, but a size of 40 over 39 entries does, and leaves a value-initialized
// entry at the end that the scan in IsListedErrorCode also compares. Phase lists work alike:
// kCodeInvalidRequest names three and leaves its fourth slot empty, while a fifth phase needs the
// array in ErrorCodeEntry widened first.
inline constexpr std::array<ErrorCodeEntry, 39> kErrorCodes = {{
    {kCodeInvalidRequest, {kPhaseGate, kPhaseInspect, kPhaseStart}},
    {kCodeFeatureGateFailed, {kPhaseGate}},
    {kCodeFeatureDisabled, {kPhaseGate}},
    {kCodePrepareFailed, {kPhasePrepare, kPhaseStart}},
    {kCodePrepareResultInvalid, {kPhasePrepare}},
    {kCodeJournalFailed, {kPhaseJournal}},
    {kCodeJournalConflict, {kPhaseJournal}},
    {kCodeAttemptActive, {kPhasePrepare, kPhaseStart, kPhaseStop, kPhaseRecovery}},
    {kCodeInspectFailed, {kPhaseInspect}},
    {kCodeTunReadinessFailed, {kPhaseInspect}},
    {kCodeProfileAmbiguous, {kPhaseInspect}},
    {kCodeProfileNotFound, {kPhaseInspect}},
    {kCodeTunNotReady, {kPhaseInspect}},
    {kCodeWiFiAdapterAmbiguous, {kPhaseInspect}},
    {kCodeWiFiAdapterNotFound, {kPhaseInspect}},
    {kCodeCapabilityDisabled, {kPhaseInspect}},
    {kCodeCapabilityUnavailable, {kPhaseInspect}},
    {kCodeStartFailed, {kPhaseStart}},
    {kCodeStartTimeout, {kPhaseStart}},
    {kCodeStartResultInvalid, {kPhaseStart}},
    {kCodeStaleGeneration, {kPhaseLateResult}},
    {kCodeForeignHotspot, {kPhaseStart}},
    {kCodeWiFiOff, {kPhaseStart}},
    {kCodeBluetoothOff, {kPhaseStart}},
    {kCodeMobileBroadbandOff, {kPhaseStart}},
    {kCodeEntitlementRequired, {kPhaseStart}},
    {kCodeEntitlementTimeout, {kPhaseStart}},
    {kCodeOperationInProgress, {kPhaseStart}},
    {kCodeNetworkLimited, {kPhaseStart}},
    {kCodeRadioRestriction, {kPhaseStart}},
    {kCodeBandInterference, {kPhaseStart}},
    {kCodeStatusUnavailable, {kPhaseStart}},
    {kCodeWinRTStatusUnknown, {kPhaseStart}},
    {kCodeBandUnsupported, {kPhaseStart}},
    {kCodeBandConfigFailed, {kPhaseStart}},
    {kCodeBandReadbackMismatch, {kPhaseStart}},
    {kCodeStopFailed, {kPhaseStop}},
    {kCodeStopResultInvalid, {kPhaseStop}},
    {kCodeRecoveryFailed, {kPhaseRecovery}},
}};

// True for a code of the list above.
bool IsListedErrorCode(const ErrorCode& code);

}  // namespace vx::modernhotspot
