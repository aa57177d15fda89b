/*
 * Sorts the error of a failed attempt by comparing its code with fixed sets. The public functions
 * share FirstOpCodeIn, which looks at one backend error only, the one FirstOpError picks.
 * DeterministicUpFailureCode alone goes on to the legacy preflight error. No state is kept, so the
 * calls need no order.
 */
#include "wifi/modern/modern_codes.h"

#include <array>
#include <string_view>

#include "modernhotspot/op_error.h"
#include "winnet/legacy/legacy_preflight.h"

namespace vx::wifi {
namespace {

using modernhotspot::ErrorCodeValue;

template <size_t N>
bool FirstOpCodeIn(const Error& err, const std::array<ErrorCodeValue, N>& set) {
  const modernhotspot::OpError* op = modernhotspot::FirstOpError(err);
  if (!op) return false;
  for (const ErrorCodeValue& code : set) {
    if (op->code == code) return true;
  }
  return false;
}

constexpr std::array kRetryCodes = {modernhotspot::kCodeTunNotReady,
                                    modernhotspot::kCodeProfileNotFound,
                                    modernhotspot::kCodeTunReadinessFailed};
// The sets overlap: kCodeBandUnsupported and kCodeCapabilityDisabled are also in
// kDeterministicCodes, so one error can be eligible for fallback and still give a deterministic
// code.
constexpr std::array kFallbackCodes = {
    modernhotspot::kCodeBandUnsupported, modernhotspot::kCodeBandConfigFailed,
    modernhotspot::kCodeCapabilityDisabled, modernhotspot::kCodeBandReadbackMismatch};
constexpr std::array kDeterministicCodes = {
    modernhotspot::kCodeBandUnsupported, modernhotspot::kCodeProfileAmbiguous,
    modernhotspot::kCodeCapabilityDisabled, modernhotspot::kCodeWiFiAdapterAmbiguous};
constexpr std::array<std::string_view, 2> kDeterministicLegacyReasons = {
    "legacy_no_physical_wlan", "legacy_hosted_network_unsupported"};

}  // namespace

bool ModernProfileRetryEligible(const Error& err) { return FirstOpCodeIn(err, kRetryCodes); }

bool ModernFallbackEligible(const Error& err) { return FirstOpCodeIn(err, kFallbackCodes); }

std::string DeterministicUpFailureCode(const Error& err) {
  if (FirstOpCodeIn(err, kDeterministicCodes)) {
    // A true answer above means an OpError was found, so this second lookup has one to
    // dereference.
    return modernhotspot::FirstOpError(err)->code.str();
  }
  // Also reached when a modern error is present but its code is outside the set.
  if (const auto* legacy = As<winnet::LegacyPreflightError>(err)) {
    for (std::string_view reason : kDeterministicLegacyReasons) {
      if (legacy->reason == reason) return legacy->reason;
    }
  }
  return {};
}

}  // namespace vx::wifi
