// What every failure to start the legacy hotspot becomes: one stable
// reason out of seven, the phase and command outcome that led to it, and
// what the hosted network read at the time. The controller retries only
// the transient case.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "winnet/legacy/hosted_network_command.h"
#include "winnet/legacy/hosted_network_query.h"

namespace vx::winnet {

// Start reasons.
inline constexpr std::string_view kLegacyStartCanceled = "legacy_hostednetwork_canceled";
inline constexpr std::string_view kLegacyStartTimeout = "legacy_hostednetwork_timeout";
inline constexpr std::string_view kLegacyStartTransientInactive =
    "legacy_hostednetwork_transient_inactive";
inline constexpr std::string_view kLegacyStartStateUnknown = "legacy_hostednetwork_state_unknown";
inline constexpr std::string_view kLegacyStartCommandFailed = "legacy_hostednetwork_command_failed";
inline constexpr std::string_view kLegacyStartOwnershipPrepareFailed =
    "legacy_hostednetwork_ownership_prepare_failed";
inline constexpr std::string_view kLegacyStartOwnershipJournalFailed =
    "legacy_hostednetwork_ownership_journal_failed";

// Phases.
inline constexpr std::string_view kLegacyPhaseSet = "set";
inline constexpr std::string_view kLegacyPhaseStart = "start";
inline constexpr std::string_view kLegacyPhaseOwnershipPrepare = "ownership_prepare";
inline constexpr std::string_view kLegacyPhaseOwnershipJournal = "ownership_journal";

// The record on the error; the error's cause is the underlying failure.
struct LegacyHotspotStartError : ErrorDetail {
  std::string reason;
  std::string phase;
  std::string error_kind;
  int exit_code = 0;
  std::string hosted_supported;
  std::string hosted_status;

  // Every field mapped to a known word (the error text and telemetry show
  // only these).
  LegacyHotspotStartError Normalized() const;
};

// Classifies a failed configure or force-start. The command's status and
// duration and the profile's interface count do not count; the supported
// and status tests see the values as passed, so an empty one (the
// force-start passes none) is not "unknown".
Error ClassifyLegacyHotspotStartError(std::string_view phase, const CommandResult& command,
                                      const WLANProfile& profile, const Error& profile_error,
                                      const Error& cause);

// True only for a transient configure failure on an idle, supported
// hosted network.
bool IsLegacyHotspotStartRetryable(const Error& err);

// An ownership-journal refusal of a start.
Error NewLegacyHotspotOwnershipError(std::string_view reason, const Error& cause);

}  // namespace vx::winnet
