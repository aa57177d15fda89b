// One observation of an attempt, kept by the backend (the last 64) and
// turned into telemetry by the hotspot controller.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "modernhotspot/enums.h"
#include "modernhotspot/error_codes.h"
#include "modernhotspot/operation_trace.h"

namespace vx::modernhotspot {

struct DiagnosticCodeTag;
using DiagnosticCode = OpenEnum<DiagnosticCodeTag>;
using DiagnosticCodeValue = EnumValue<DiagnosticCodeTag>;

// Prepare and the gate.
inline constexpr DiagnosticCodeValue kDiagInvalidRequest{"invalid_request"};
inline constexpr DiagnosticCodeValue kDiagFeatureDisabled{"feature_disabled"};
inline constexpr DiagnosticCodeValue kDiagFeatureGateFailed{"feature_gate_failed"};
inline constexpr DiagnosticCodeValue kDiagNetworkStatusSubscribed{"network_status_subscribed"};
inline constexpr DiagnosticCodeValue kDiagNetworkStatusSubscriptionFailed{
    "network_status_subscription_failed"};
inline constexpr DiagnosticCodeValue kDiagPrepareFailed{"prepare_failed"};
inline constexpr DiagnosticCodeValue kDiagPrepareResultInvalid{"prepare_result_invalid"};
inline constexpr DiagnosticCodeValue kDiagPinsActive{"pins_active"};
// The profile wait.
inline constexpr DiagnosticCodeValue kDiagNetworkChangeGeneration{"network_change_generation"};
inline constexpr DiagnosticCodeValue kDiagProfileWaitStableExit{"profile_wait_stable_exit"};
inline constexpr DiagnosticCodeValue kDiagProfileWaitAttempts{"profile_wait_attempts"};
inline constexpr DiagnosticCodeValue kDiagProfileWaitElapsed{"profile_wait_elapsed"};
inline constexpr DiagnosticCodeValue kDiagTunGuidMatch{"tun_guid_match"};
inline constexpr DiagnosticCodeValue kDiagTunLuidMatch{"tun_luid_match"};
inline constexpr DiagnosticCodeValue kDiagTunIfIndexMatch{"tun_ifindex_match"};
inline constexpr DiagnosticCodeValue kDiagTunMetricKnown{"tun_metric_known"};
inline constexpr std::string_view kDiagPrefixTunOper = "tun_oper_";
inline constexpr std::string_view kDiagPrefixTunMedia = "tun_media_";
inline constexpr std::string_view kDiagPrefixTunCompartment = "tun_compartment_";
inline constexpr DiagnosticCodeValue kDiagTunUnicastCount{"tun_unicast_count"};
inline constexpr DiagnosticCodeValue kDiagTunTargetRouteCount{"tun_target_route_count"};
inline constexpr DiagnosticCodeValue kDiagTunInterfaceMetric{"tun_interface_metric"};
// The platform's inspection.
inline constexpr DiagnosticCodeValue kDiagPackageIdentityChecked{"package_identity_checked"};
inline constexpr DiagnosticCodeValue kDiagProfileMatchCount{"profile_match_count"};
inline constexpr DiagnosticCodeValue kDiagProfileCandidateCount{"profile_candidate_count"};
inline constexpr std::string_view kDiagPrefixProfileSource = "profile_source_";
inline constexpr DiagnosticCodeValue kDiagWiFiMatchCount{"wifi_match_count"};
inline constexpr std::string_view kDiagPrefixWiFiAccess = "wifi_access_";
inline constexpr std::string_view kDiagPrefixTetheringCapability = "tethering_capability_";
inline constexpr DiagnosticCodeValue kDiagActivationFactoryAttempts{"activation_factory_attempts"};
inline constexpr DiagnosticCodeValue kDiagActivationFactoryDuration{"activation_factory_duration"};
// The session run.
inline constexpr DiagnosticCodeValue kDiagWinRTOperation{"winrt_operation"};
inline constexpr DiagnosticCodeValue kDiagStartTimeout{"start_timeout"};
inline constexpr DiagnosticCodeValue kDiagStaleGeneration{"stale_generation"};
inline constexpr DiagnosticCodeValue kDiagStartResultInvalid{"start_result_invalid"};
inline constexpr DiagnosticCodeValue kDiagModernOn{"modern_on"};
// Crash recovery.
inline constexpr DiagnosticCodeValue kDiagRecoveredPinsOnly{"recovered_pins_only"};
inline constexpr DiagnosticCodeValue kDiagRecoveredStarting{"recovered_starting"};
inline constexpr DiagnosticCodeValue kDiagRecovered{"recovered"};

// A prefix completed with a value: "tun_oper_" and "up".
DiagnosticCode PrefixedDiagnosticCode(std::string_view prefix, std::string_view value);
// A failure recorded under its error code.
DiagnosticCode DiagnosticCodeOf(const ErrorCode& code);

struct Diagnostic {
  DiagnosticCode code;
  Phase phase;
  Outcome outcome;
  // A count or a 0/1 flag, per code.
  int64_t count = 0;
  int64_t duration_ms = 0;
  // The trace of a start outcome; shared, and never changed once recorded.
  std::shared_ptr<const WinRTOperationTrace> operation;
};

// Equal fields, the traces compared by value.
bool operator==(const Diagnostic& a, const Diagnostic& b);

// "code", "phase", "outcome", then "count", "duration_ms" and "operation"
// when set.
nlohmann::ordered_json ToJson(const Diagnostic& diagnostic);

}  // namespace vx::modernhotspot
