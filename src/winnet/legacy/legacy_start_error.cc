/*
 * Turns a failed legacy hotspot start into an error that carries a LegacyHotspotStartError record.
 * Two builders fill that record, one from a command outcome and a hosted-network profile, the
 * other from an ownership reason, and both finish in MakeStartError, which attaches it to the
 * cause. The word tables decide what Normalized lets through, so the text shows known words even
 * where the record holds others. The retry test later finds the record in the error and reads its
 * fields directly.
 */
#include "winnet/legacy/legacy_start_error.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/context.h"
#include "base/strcat.h"
#include "winnet/legacy/wlan_native_error.h"

namespace vx::winnet {
namespace {

// A reason missing from this table is shown as kLegacyStartCommandFailed, so a new reason constant
// has to be added here too.
constexpr std::array<std::string_view, 7> kReasons = {kLegacyStartCanceled,
                                                      kLegacyStartTimeout,
                                                      kLegacyStartTransientInactive,
                                                      kLegacyStartStateUnknown,
                                                      kLegacyStartCommandFailed,
                                                      kLegacyStartOwnershipPrepareFailed,
                                                      kLegacyStartOwnershipJournalFailed};
// kLegacyPhaseSet is left out because it is the fallback: "set" itself and an unrecognized phase
// both come out as "set".
constexpr std::array<std::string_view, 3> kNonDefaultPhases = {
    kLegacyPhaseStart, kLegacyPhaseOwnershipPrepare, kLegacyPhaseOwnershipJournal};
constexpr std::array<std::string_view, 5> kErrorKinds = {
    kErrorKindNone, kErrorKindTimeout, kErrorKindExecFailed, kErrorKindExitNonzero,
    kErrorKindOwnershipFailed};
constexpr std::array<std::string_view, 2> kSupportedWords = {kHostedSupportedYes,
                                                             kHostedSupportedNo};
constexpr std::array<std::string_view, 3> kStatusWords = {
    kHostedStatusActive, kHostedStatusInactive, kHostedStatusUnavailable};

// Matches whole strings exactly, so an empty or differently cased value gets the fallback. The
// result is an owned copy that does not depend on the views passed in.
template <std::size_t N>
std::string OneOf(std::string_view value, const std::array<std::string_view, N>& known,
                  std::string_view fallback) {
  bool ok = std::find(known.begin(), known.end(), value) != known.end();
  return std::string(ok ? value : fallback);
}

Error MakeStartError(LegacyHotspotStartError record, const Error& cause) {
  // Taken before the record is moved away below. The text and the reason handed to WithDetail use
  // these known words, while the attached detail keeps the fields as the builder set them.
  LegacyHotspotStartError shown = record.Normalized();
  std::string text =
      StrCat("legacy hotspot start failed: reason=", shown.reason, " phase=", shown.phase,
             " error_kind=", shown.error_kind, " exit=", shown.exit_code,
             " supported=", shown.hosted_supported, " status=", shown.hosted_status);
  auto detail = std::make_shared<LegacyHotspotStartError>(std::move(record));
  return WithDetail(std::move(detail), shown.reason, std::move(text), cause);
}

// The configure refused the SSID or key itself, before Windows was called:
// the same request fails the same way however often it is tried.
bool FailedLocalValidation(const Error& cause) {
  // Null when the cause carries no native WLAN error, which then does not count as a local
  // refusal.
  const auto* native = As<WlanHostedNetworkNativeError>(cause);
  return native != nullptr &&
         (native->operation == kWlanOpValidateSsid || native->operation == kWlanOpValidateKey);
}

}  // namespace

// Leaves exit_code as it is and maps each text field on its own. Running it on its own result
// changes nothing, since every fallback maps to itself.
LegacyHotspotStartError LegacyHotspotStartError::Normalized() const {
  LegacyHotspotStartError n = *this;
  n.reason = OneOf(reason, kReasons, kLegacyStartCommandFailed);
  n.phase = OneOf(phase, kNonDefaultPhases, kLegacyPhaseSet);
  n.error_kind = OneOf(error_kind, kErrorKinds, kErrorKindExecFailed);
  n.hosted_supported = OneOf(hosted_supported, kSupportedWords, kHostedUnknown);
  n.hosted_status = OneOf(hosted_status, kStatusWords, kHostedUnknown);
  return n;
}

// The tests run from the most certain explanation to the least, and the first match sets the
// reason; when none matches, kLegacyStartCommandFailed stays. For example, phase "start" with a
// nonzero exit, no profile error and empty profile words matches nothing and remains a command
// failure.
Error ClassifyLegacyHotspotStartError(std::string_view phase, const CommandResult& command,
                                      const WLANProfile& profile, const Error& profile_error,
                                      const Error& cause) {
  LegacyHotspotStartError record;
  record.phase = std::string(phase);
  record.error_kind = command.error_kind;
  record.exit_code = command.exit_code;
  record.hosted_supported = profile.hosted_network_supported;
  record.hosted_status = profile.hosted_network_status;
  record = record.Normalized();
  record.reason = std::string(kLegacyStartCommandFailed);

  // Read from the profile and not from the normalized record, where an empty word has already
  // become kHostedUnknown and would wrongly satisfy the last test below.
  const std::string& supported = profile.hosted_network_supported;
  const std::string& status = profile.hosted_network_status;
  // Cancellation comes first, so a canceled start is reported as canceled even if its command also
  // timed out.
  if (Is(cause, ContextCanceled())) {
    record.reason = std::string(kLegacyStartCanceled);
  } else if (Is(cause, DeadlineExceeded()) || command.error_kind == kErrorKindTimeout) {
    record.reason = std::string(kLegacyStartTimeout);
  } else if (FailedLocalValidation(cause)) {
    // Same value as the default, but the branch has to stand before the profile tests: otherwise a
    // refused SSID or key could be labeled transient and retried.
    record.reason = std::string(kLegacyStartCommandFailed);
  } else if (phase == kLegacyPhaseSet && command.error_kind == kErrorKindExitNonzero &&
             (profile_error ||
              (supported == kHostedSupportedYes && status == kHostedStatusInactive))) {
    // A nonzero exit in the set phase is transient only if the profile was read without error and
    // said supported and inactive. With a profile error those words prove nothing, so the state
    // counts as unknown.
    record.reason =
        std::string(profile_error ? kLegacyStartStateUnknown : kLegacyStartTransientInactive);
  } else if (profile_error || supported == kHostedUnknown || status == kHostedUnknown) {
    record.reason = std::string(kLegacyStartStateUnknown);
  }
  return MakeStartError(std::move(record), cause);
}

// Checks the whole combination and not the reason alone, so a record that merely carries the
// transient reason is not retried. An error without this record gives false.
bool IsLegacyHotspotStartRetryable(const Error& err) {
  const LegacyHotspotStartError* e = As<LegacyHotspotStartError>(err);
  return e != nullptr && e->reason == kLegacyStartTransientInactive &&
         e->phase == kLegacyPhaseSet && e->error_kind == kErrorKindExitNonzero &&
         e->hosted_supported == kHostedSupportedYes && e->hosted_status == kHostedStatusInactive;
}

// Any reason other than the journal failure gets the prepare phase. No command result is passed
// in, so the exit code is set to -1 instead of the default 0, which would read as success.
Error NewLegacyHotspotOwnershipError(std::string_view reason, const Error& cause) {
  LegacyHotspotStartError record;
  record.reason = std::string(reason);
  record.phase =
      std::string(reason == kLegacyStartOwnershipJournalFailed ? kLegacyPhaseOwnershipJournal
                                                               : kLegacyPhaseOwnershipPrepare);
  record.error_kind = std::string(kErrorKindOwnershipFailed);
  record.exit_code = -1;
  record.hosted_supported = std::string(kHostedUnknown);
  record.hosted_status = std::string(kHostedUnknown);
  return MakeStartError(std::move(record), cause);
}

}  // namespace vx::winnet
