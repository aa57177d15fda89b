// The string enumerations an attempt's records carry. Each is open: a value
// outside its list (a platform's "unknown_<n>" among them) is kept as it is.
// Error codes and diagnostic codes have their own headers.
#pragma once

#include <array>

#include "modernhotspot/open_enum.h"

namespace vx::modernhotspot {

// The tag needs no definition: it is a mere template argument that makes each OpenEnum a type of
// its own, so "unknown" as a RadioState and "unknown" as a TetheringBand belong to two different
// types. A diagnostic carries its phase beside its code, and ToJson writes the text as it stands,
// so a changed spelling changes the JSON.
struct PhaseTag;
using Phase = OpenEnum<PhaseTag>;
inline constexpr EnumValue<PhaseTag> kPhaseGate{"gate"};
inline constexpr EnumValue<PhaseTag> kPhasePrepare{"prepare"};
inline constexpr EnumValue<PhaseTag> kPhaseJournal{"journal"};
inline constexpr EnumValue<PhaseTag> kPhaseInspect{"inspect"};
inline constexpr EnumValue<PhaseTag> kPhaseStart{"start"};
inline constexpr EnumValue<PhaseTag> kPhaseLateResult{"late_result"};
inline constexpr EnumValue<PhaseTag> kPhaseStop{"stop"};
inline constexpr EnumValue<PhaseTag> kPhaseRecovery{"recovery"};

// A record joins one outcome to one phase and one code; the outcome alone does not say what went
// wrong.
struct OutcomeTag;
using Outcome = OpenEnum<OutcomeTag>;
inline constexpr EnumValue<OutcomeTag> kOutcomeOk{"ok"};
inline constexpr EnumValue<OutcomeTag> kOutcomeFailed{"failed"};
// Stopped by a rule, not by an error.
inline constexpr EnumValue<OutcomeTag> kOutcomeBlocked{"blocked"};
inline constexpr EnumValue<OutcomeTag> kOutcomeTimeout{"timeout"};
// A start completion carries the generation of its attempt, so a result from an attempt that is no
// longer current can be told from a real failure.
inline constexpr EnumValue<OutcomeTag> kOutcomeStale{"stale"};

// The stage of an attempt and of its journal.
struct StageTag;
using Stage = OpenEnum<StageTag>;
// These texts outlive the process: the journal holds them and Recover may read them in a later
// run, so a renamed value would no longer match a journal left under the old name.
inline constexpr EnumValue<StageTag> kStagePinsPrepared{"pins_prepared"};
// The stage a PreparedAttempt begins with. The routes are already pinned and proven, so giving up
// from here on means releasing pins, even though no hotspot was started.
inline constexpr EnumValue<StageTag> kStagePinsActive{"pins_active"};
// Reached once StartWithTUN has found the TUN's profile and recorded its identity, against which
// the ownership of a running hotspot is proven later.
inline constexpr EnumValue<StageTag> kStageProfileResolved{"profile_resolved"};
// Accepted when read, never written.
inline constexpr EnumValue<StageTag> kStagePrepared{"prepared"};
// Journaled before the start is acted on, so after a crash here the hotspot may be off, on, or not
// this attempt's. The profile, the adapter and the journal's SSID hash must prove it before
// recovery may stop it.
inline constexpr EnumValue<StageTag> kStageModernStarting{"modern_starting"};
inline constexpr EnumValue<StageTag> kStageModernOn{"modern_on"};
// Written before the platform is asked to stop. When a stop is taken up again from this stage,
// StopTetheringOwnedFromStage is told so by already_stopping and does not write it a second time.
inline constexpr EnumValue<StageTag> kStageStopping{"stopping"};
// Written after the hotspot has been proven off twice; what remains to be undone is the pins.
inline constexpr EnumValue<StageTag> kStageHotspotOffPinsActive{"hotspot_off_pins_active"};
// Written before the platform removes the pins, so a crash halfway leaves a journal that still
// names them.
inline constexpr EnumValue<StageTag> kStageReleasingPins{"releasing_pins"};
// Written once the pins are proven gone and just before the journal is deleted, so a journal found
// at this stage lacks no more than its deletion.
inline constexpr EnumValue<StageTag> kStageStopped{"stopped"};
// Holds each stage above once, "prepared" included because it may still be read. An eleventh entry
// without a larger size does not compile, but a new stage left out of the list does, so the list
// has to be extended by hand.
inline constexpr std::array<EnumValue<StageTag>, 10> kStages = {
    kStagePinsPrepared,   kStagePinsActive, kStageProfileResolved, kStagePrepared,
    kStageModernStarting, kStageModernOn,   kStageStopping,        kStageHotspotOffPinsActive,
    kStageReleasingPins,  kStageStopped,
};

// The tethering operation status of Windows by name; the number it stands
// for is the trace's status code.
struct WinRTStatusTag;
using WinRTStatus = OpenEnum<WinRTStatusTag>;
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusSuccess{"success"};  // 0
// Windows' own answer, number 1, and not a gap in the naming: no answer at all is
// "status_unavailable", and a number Windows does not name is "other".
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusUnknown{"unknown"};  // 1
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusMobileBroadbandDeviceOff{
    "mobile_broadband_device_off"};                                                       // 2
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusWiFiDeviceOff{"wifi_device_off"};  // 3
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusEntitlementCheckTimeout{
    "entitlement_check_timeout"};  // 4
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusEntitlementCheckFailure{
    "entitlement_check_failure"};  // 5
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusOperationInProgress{
    "operation_in_progress"};  // 6
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusBluetoothDeviceOff{
    "bluetooth_device_off"};  // 7
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusNetworkLimitedConnectivity{
    "network_limited_connectivity"};                                             // 8
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusAlreadyOn{"already_on"};  // 9
// The numbering goes on here: 10 for this one and 11 for the next.
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusRadioRestriction{"radio_restriction"};
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusBandInterference{"band_interference"};
// No status was obtained (code -1).
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusStatusUnavailable{"status_unavailable"};
// Any number Windows does not name.
inline constexpr EnumValue<WinRTStatusTag> kWinRTStatusOther{"other"};

// The outcome of a platform start or stop.
struct OperationStatusTag;
using OperationStatus = OpenEnum<OperationStatusTag>;
// Spelled like kWinRTStatusSuccess but of another type: this one sums up the platform's start or
// stop, that one names the status Windows gave.
inline constexpr EnumValue<OperationStatusTag> kOperationSuccess{"success"};
// The hotspot was already on.
inline constexpr EnumValue<OperationStatusTag> kOperationNotOwned{"not_owned"};
inline constexpr EnumValue<OperationStatusTag> kOperationFailed{"failed"};

// Tethering operational state.
struct OperationalStateTag;
using OperationalState = OpenEnum<OperationalStateTag>;
// Of the states here, "starting" needs care: Windows' transition state gives no direction, so the
// hotspot may just as well be going off.
inline constexpr EnumValue<OperationalStateTag> kStateOn{"on"};
inline constexpr EnumValue<OperationalStateTag> kStateOff{"off"};
// Windows reports a transition.
inline constexpr EnumValue<OperationalStateTag> kStateStarting{"starting"};
// Not a weaker "off": a stop is complete when the hotspot has been proven off, and an unknown
// state proves nothing.
inline constexpr EnumValue<OperationalStateTag> kStateUnknown{"unknown"};

struct RadioStateTag;
using RadioState = OpenEnum<RadioStateTag>;
inline constexpr EnumValue<RadioStateTag> kRadioOn{"on"};
inline constexpr EnumValue<RadioStateTag> kRadioSoftwareOff{"software_off"};
inline constexpr EnumValue<RadioStateTag> kRadioHardwareOff{"hardware_off"};
// The software and hardware switches are independent, so both being off has its own value: turning
// on just the software switch leads from here to "hardware_off", not to "on".
inline constexpr EnumValue<RadioStateTag> kRadioSoftwareAndHardwareOff{"software_and_hardware_off"};
inline constexpr EnumValue<RadioStateTag> kRadioUnknown{"unknown"};

// Where the connection profile matching the TUN was found.
struct ProfileSourceTag;
using ProfileSource = OpenEnum<ProfileSourceTag>;
inline constexpr EnumValue<ProfileSourceTag> kProfileSourceNone{"none"};
inline constexpr EnumValue<ProfileSourceTag> kProfileSourceConnectionProfiles{
    "connection_profiles"};
inline constexpr EnumValue<ProfileSourceTag> kProfileSourceInternetConnectionProfile{
    "internet_connection_profile"};
// Two sources that each have the profile or not make four cases, and each case has its value, so a
// record shows which source lacked it.
inline constexpr EnumValue<ProfileSourceTag> kProfileSourceBoth{"both"};

// Tethering capability of the profile.
struct CapabilityTag;
using Capability = OpenEnum<CapabilityTag>;
inline constexpr EnumValue<CapabilityTag> kCapabilityEnabled{"enabled"};
inline constexpr EnumValue<CapabilityTag> kCapabilityDisabled{"disabled"};
// Wi-Fi access is not allowed.
inline constexpr EnumValue<CapabilityTag> kCapabilityUnavailable{"unavailable"};
// Not checked.
inline constexpr EnumValue<CapabilityTag> kCapabilityUnknown{"unknown"};

struct TetheringBandTag;
using TetheringBand = OpenEnum<TetheringBandTag>;
inline constexpr EnumValue<TetheringBandTag> kBand24GHz{"2_4_ghz"};
inline constexpr EnumValue<TetheringBandTag> kBandUnknown{"unknown"};

// The family of a native failure.
struct NativeFailureFamilyTag;
using NativeFailureFamily = OpenEnum<NativeFailureFamilyTag>;
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyNone{"none"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyUnknown{"unknown"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyTimeout{"timeout"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyCancelled{"cancelled"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyNoInterface{"no_interface"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyWrongApartment{"wrong_apartment"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyClassNotRegistered{
    "class_not_registered"};
// Access denied as an HRESULT is 0x80070005, which is facility 7 (Win32) with code 5. A test for
// the Win32 facility would catch it too, so the narrower family has to be tried before "win32".
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyAccessDenied{"access_denied"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyRpc{"rpc"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyWin32{"win32"};
inline constexpr EnumValue<NativeFailureFamilyTag> kFamilyWinRT{"winrt"};

// The class of the system's additional error message.
struct AdditionalErrorClassTag;
using AdditionalErrorClass = OpenEnum<AdditionalErrorClassTag>;
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassNone{"none"};
// The same text as a WinRTStatus, but drawn from the additional error message and not from the
// status number, so the two may disagree.
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassBandInterference{
    "band_interference"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassRadioOff{"radio_off"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassPermissionDenied{
    "permission_denied"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassDriverError{"driver_error"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassBusy{"busy"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassUnsupported{"unsupported"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassConfigInvalid{"config_invalid"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassEntitlement{"entitlement"};
inline constexpr EnumValue<AdditionalErrorClassTag> kErrorClassOther{"other"};

// Where a start failed: before it was issued, issuing it, waiting for it,
// reading its result, cleaning up.
struct OperationFailureLayerTag;
using OperationFailureLayer = OpenEnum<OperationFailureLayerTag>;
// The values follow the course of a start, so the layer tells how far it got. With "enum" nothing
// was issued; from "wait" on the operation was issued, and the hotspot may be on despite the
// failure.
inline constexpr EnumValue<OperationFailureLayerTag> kLayerEnum{"enum"};
inline constexpr EnumValue<OperationFailureLayerTag> kLayerInvoke{"invoke"};
inline constexpr EnumValue<OperationFailureLayerTag> kLayerWait{"wait"};
inline constexpr EnumValue<OperationFailureLayerTag> kLayerResult{"result"};
inline constexpr EnumValue<OperationFailureLayerTag> kLayerCleanup{"cleanup"};

// The recovery action decided for a failed start's status.
struct WinRTActionTag;
using WinRTAction = OpenEnum<WinRTActionTag>;
inline constexpr EnumValue<WinRTActionTag> kActionNone{"none"};
// Fits the rule recovery keeps: a hotspot not proven to be this attempt's is not stopped.
inline constexpr EnumValue<WinRTActionTag> kActionRejectForeignHotspot{"reject_foreign_hotspot"};
inline constexpr EnumValue<WinRTActionTag> kActionWaitRadioDeviceArrival{
    "wait_radio_device_arrival"};
// The band is written "24ghz" here but "2_4_ghz" in kBand24GHz, so neither text can be built from
// the other or found by searching for it.
inline constexpr EnumValue<WinRTActionTag> kActionRetry24GHz{"retry_24ghz"};
inline constexpr EnumValue<WinRTActionTag> kActionWaitExistingOperation{"wait_existing_operation"};

// The texts of this and the next two enumerations fit the prefixes in diagnostic.h: "tun_media_"
// and "connected" give "tun_media_connected". Renaming a value therefore renames a diagnostic code
// as well.
struct TUNOperStatusTag;
using TUNOperStatus = OpenEnum<TUNOperStatusTag>;
inline constexpr EnumValue<TUNOperStatusTag> kTunOperUp{"up"};
inline constexpr EnumValue<TUNOperStatusTag> kTunOperDown{"down"};
inline constexpr EnumValue<TUNOperStatusTag> kTunOperUnknown{"unknown"};

struct TUNMediaStateTag;
using TUNMediaState = OpenEnum<TUNMediaStateTag>;
inline constexpr EnumValue<TUNMediaStateTag> kTunMediaConnected{"connected"};
inline constexpr EnumValue<TUNMediaStateTag> kTunMediaDisconnected{"disconnected"};
inline constexpr EnumValue<TUNMediaStateTag> kTunMediaUnknown{"unknown"};

struct TUNCompartmentStateTag;
using TUNCompartmentState = OpenEnum<TUNCompartmentStateTag>;
// The default network compartment.
inline constexpr EnumValue<TUNCompartmentStateTag> kTunCompartmentDefault{"default"};
inline constexpr EnumValue<TUNCompartmentStateTag> kTunCompartmentOther{"other"};
inline constexpr EnumValue<TUNCompartmentStateTag> kTunCompartmentUnknown{"unknown"};

// A step of the clean-up after an attempt, with how it went; the hotspot
// controller writes them into a trace.
struct CleanupStepTag;
using CleanupStep = OpenEnum<CleanupStepTag>;
// Seven steps with three results each, in the order ok, fail, skipped, so an entry's index is 3 *
// step + result: release_pins is step 4, and its fail is entry 3 * 4 + 1 = 13. A new step needs
// all three texts and a size of 24. The doubled braces are needed because the entries are braced
// themselves: the outer pair is for std::array, the inner for the array it holds.
inline constexpr std::array<EnumValue<CleanupStepTag>, 21> kCleanupSteps = {{
    {"status_pre_ok"},        {"status_pre_fail"},        {"status_pre_skipped"},
    {"stop_tethering_ok"},    {"stop_tethering_fail"},    {"stop_tethering_skipped"},
    {"engine_down_ok"},       {"engine_down_fail"},       {"engine_down_skipped"},
    {"stale_tun_cleanup_ok"}, {"stale_tun_cleanup_fail"}, {"stale_tun_cleanup_skipped"},
    {"release_pins_ok"},      {"release_pins_fail"},      {"release_pins_skipped"},
    {"journal_verify_ok"},    {"journal_verify_fail"},    {"journal_verify_skipped"},
    {"status_post_ok"},       {"status_post_fail"},       {"status_post_skipped"},
}};

// What a clean-up left behind.
struct ResidualKindTag;
using ResidualKind = OpenEnum<ResidualKindTag>;
inline constexpr EnumValue<ResidualKindTag> kResidualIcs{"ics"};
inline constexpr EnumValue<ResidualKindTag> kResidualHotspotAdapter{"hotspot_adapter"};
// More than litter: Recover works from the journal alone, so deleting it before the pins are gone
// loses the record of which pins are the attempt's.
inline constexpr EnumValue<ResidualKindTag> kResidualRouteJournal{"route_journal"};

}  // namespace vx::modernhotspot
