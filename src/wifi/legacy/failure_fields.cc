/*
 * Finds the status code and attempt count of a legacy failure by walking its error chain from the
 * outside in and, where an error joins several, searching each part by recursion. The first typed
 * record met decides both values. The controller method only supplies the start-try counter,
 * copied under its lock beforehand, so the lock is not held during the walk.
 */
#include "wifi/legacy/failure_fields.h"

#include <algorithm>
#include <array>
#include <utility>

#include "wifi/controller/controller.h"
#include "wifi/legacy/preheal_error.h"
#include "winnet/legacy/legacy_preflight.h"
#include "winnet/legacy/legacy_start_error.h"

namespace vx::wifi {
namespace {

// A start reason not listed here is shown as "legacy_command_failed".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStartCodes = {{
    {winnet::kLegacyStartTimeout, "legacy_timeout"},
    {winnet::kLegacyStartCanceled, "legacy_cancelled"},
    {winnet::kLegacyStartStateUnknown, "legacy_state_unknown_or_query_failed"},
    {winnet::kLegacyStartTransientInactive, "legacy_transient_inactive_exhausted"},
    {winnet::kLegacyStartOwnershipJournalFailed, "legacy_ownership_journal_failed"},
    {winnet::kLegacyStartOwnershipPrepareFailed, "legacy_ownership_prepare_failed"},
}};

}  // namespace

LegacyFailureFields LegacyFailureFieldsOf(const Error& err, int start_attempted) {
  LegacyFailureFields out;
  out.probe_phase = LegacyPrehealProbePhase(err);
  // The first record found, outermost first.
  for (Error e = err; e; e = e.cause()) {
    if (const auto* preflight = dynamic_cast<const winnet::LegacyPreflightError*>(e.detail())) {
      out.code = preflight->reason;
      out.attempt_count = 1;
      return out;
    }
    if (const auto* preheal = dynamic_cast<const LegacyPrehealError*>(e.detail())) {
      out.code = std::string(KnownPrehealCode(preheal->error_code));
      out.attempt_count = ClampPrehealAttempts(preheal->attempt_count);
      return out;
    }
    if (const auto* start = dynamic_cast<const winnet::LegacyHotspotStartError*>(e.detail())) {
      out.code = "legacy_command_failed";
      for (const auto& [reason, code] : kStartCodes) {
        if (start->reason == reason) out.code = code;
      }
      // Kept within 1 to 3: a counter of 0 still shows 1, and 5 would show 3.
      out.attempt_count = std::clamp(start_attempted, 1, 3);
      return out;
    }
    if (!e.parts().empty()) {
      for (const Error& part : e.parts()) {
        // The part's result is returned whole, so its probe phase comes from that part alone. A
        // part without a code is passed over, and the next part or the cause is tried.
        LegacyFailureFields found = LegacyFailureFieldsOf(part, start_attempted);
        if (!found.code.empty()) return found;
      }
    }
  }
  return out;
}

LegacyFailureFields Controller::LegacyHotspotFailureFields(const Error& err) {
  int attempted = 0;
  {
    std::lock_guard lock(mu_);
    attempted = legacy_hotspot_start_attempted_;
  }
  return LegacyFailureFieldsOf(err, attempted);
}

}  // namespace vx::wifi
