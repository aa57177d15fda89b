/*
 * Turns the error of a failed residue clean-up into one with a fixed code, a bounded try count and
 * a text made from both. ClassifyLegacyPrehealError picks the code, clamps the count, then builds
 * the text from that same record and hands the original error to WithDetail. No state is kept
 * between calls.
 */
#include "wifi/legacy/preheal_error.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/context.h"
#include "winnet/conflict/runtime_conflict_error.h"

namespace vx::wifi {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kConflictCodes = {{
    {winnet::kConflictUdp67, kPrehealUdp67},
    {winnet::kConflictFirewall, kPrehealFirewall},
    {winnet::kConflictMultiple, kPrehealMultiple},
    {winnet::kConflictActiveIcs, kPrehealActiveIcs},
    {winnet::kConflictGateway137, kPrehealGateway137},
    {winnet::kConflictHostedAdapter, kPrehealHostedAdapter},
}};

constexpr std::array<std::string_view, 8> kCodes = {
    kPrehealUdp67,      kPrehealFirewall,      kPrehealMultiple,    kPrehealActiveIcs,
    kPrehealGateway137, kPrehealHostedAdapter, kPrehealProbeFailed, kPrehealCancelled};

}  // namespace

// A cancellation before the first try arrives as 0 and is recorded as 1; 31 would become 30.
int ClampPrehealAttempts(int attempts) { return std::clamp(attempts, 1, kPrehealMaxAttempts); }

// On a match the result views the caller's own characters, so it must not outlive them.
std::string_view KnownPrehealCode(std::string_view code) {
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end() ? code : kPrehealProbeFailed;
}

// Checks both fields again, since a record can be filled elsewhere: a default one, with an empty
// code and count 0, reads as the probe failure with count 1.
std::string LegacyPrehealErrorText(const LegacyPrehealError* record) {
  const std::string_view code = record ? KnownPrehealCode(record->error_code) : kPrehealProbeFailed;
  const int attempts = record ? ClampPrehealAttempts(record->attempt_count) : 1;
  return "legacy preheal failed: error_code=" + std::string(code) +
         " attempt_count=" + std::to_string(attempts);
}

std::string_view LegacyPrehealCode(const Error& err) {
  if (const auto* conflict = As<winnet::RuntimeConflictError>(err)) {
    for (const auto& [reason, code] : kConflictCodes) {
      if (conflict->reason == reason) return code;
    }
    // A conflict whose reason has no row in the table ends here, so a cancellation in the same
    // chain is not looked at.
    return kPrehealProbeFailed;
  }
  if (Is(err, ContextCanceled()) || Is(err, DeadlineExceeded())) return kPrehealCancelled;
  return kPrehealProbeFailed;
}

Error ClassifyLegacyPrehealError(const Error& err, int attempts) {
  auto record = std::make_shared<LegacyPrehealError>();
  record->error_code = std::string(LegacyPrehealCode(err));
  record->attempt_count = ClampPrehealAttempts(attempts);
  const std::string text = LegacyPrehealErrorText(record.get());
  return WithDetail(record, record->error_code, text, err);
}

std::string LegacyPrehealProbePhase(const Error& err) {
  const auto* conflict = As<winnet::RuntimeConflictError>(err);
  if (!conflict || conflict->reason != winnet::kConflictProbeFailed) return "";
  return winnet::IsConflictPhase(conflict->probe_phase) ? conflict->probe_phase : "";
}

}  // namespace vx::wifi
