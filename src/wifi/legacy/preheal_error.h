// What a failed residue pre-heal says: one code out of eight, read from the
// conflict probe's reason or the cancellation in the clean-up's error, and
// how many clean-up tries were made.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::wifi {

inline constexpr std::string_view kPrehealUdp67 = "legacy_preheal_udp_67";
inline constexpr std::string_view kPrehealFirewall = "legacy_preheal_firewall";
inline constexpr std::string_view kPrehealMultiple = "legacy_preheal_multiple";
inline constexpr std::string_view kPrehealActiveIcs = "legacy_preheal_active_ics";
inline constexpr std::string_view kPrehealGateway137 = "legacy_preheal_gateway_137";
inline constexpr std::string_view kPrehealHostedAdapter = "legacy_preheal_hosted_adapter";
inline constexpr std::string_view kPrehealProbeFailed = "legacy_preheal_probe_failed";
inline constexpr std::string_view kPrehealCancelled = "legacy_preheal_cancelled";

inline constexpr int kPrehealMaxAttempts = 30;

// The record on the error; the error's cause is the clean-up's failure.
struct LegacyPrehealError : ErrorDetail {
  std::string error_code;
  int attempt_count = 0;
};

// "legacy preheal failed: error_code=C attempt_count=N", a code outside
// the eight read as "legacy_preheal_probe_failed" and the count clamped to
// 1..30; no record reads as that code with count 1.
std::string LegacyPrehealErrorText(const LegacyPrehealError* record);

// One of the eight codes, else "legacy_preheal_probe_failed"; a count
// clamped to 1..30.
std::string_view KnownPrehealCode(std::string_view code);
int ClampPrehealAttempts(int attempts);

// The code the clean-up's error `err` gives.
std::string_view LegacyPrehealCode(const Error& err);

// The pre-heal's failure around `err` after `attempts` tries (clamped to
// 1..30).
Error ClassifyLegacyPrehealError(const Error& err, int attempts);

// The phase of a conflict probe that failed ("probe_failed") in one of
// its four phases; "" otherwise.
std::string LegacyPrehealProbePhase(const Error& err);

}  // namespace vx::wifi
