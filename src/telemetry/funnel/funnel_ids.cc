/*
 * Pure checks on the form of a funnel record's identifiers, version and time, with no lookup of
 * whether an identifier exists.
 */
#include "telemetry/funnel/funnel_ids.h"

#include <algorithm>

#include "base/hex.h"

namespace vx::telemetry {
namespace {

// Matched whole, so "1.9" fails. Records of a version not listed here fail
// ValidateQueuedFunnelEvent.
constexpr std::string_view kVersions[] = {"1.9.3", "1.9.4", "1.9.5",  "1.9.6",  "1.9.7",
                                          "1.9.8", "1.9.9", "1.9.10", "1.9.11", "1.9.12"};

}  // namespace

bool IsFunnelEventId(std::string_view s) { return IsLowerHex(s, 64); }
bool IsFunnelSessionId(std::string_view s) { return IsLowerHex(s, 16); }
bool IsFunnelChargeJourneyId(std::string_view s) { return IsLowerHex(s, 32); }

bool IsFunnelBuildCommit(std::string_view s) {
  if (s.empty() || s == "unknown") return true;
  // IsLowerHex takes the wanted length, so passing the text's own size leaves only the digit test;
  // the range is checked first.
  return s.size() >= 7 && s.size() <= 64 && IsLowerHex(s, s.size());
}

bool IsFunnelMachineId(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '@' || c == '+' || c == '-';
  });
}

bool IsFunnelVersion(std::string_view s) {
  return std::find(std::begin(kVersions), std::end(kVersions), s) != std::end(kVersions);
}

bool IsFunnelEventTime(int64_t unix_ms) {
  return unix_ms >= kMinFunnelEventAt && unix_ms <= kMaxFunnelEventAt;
}

}  // namespace vx::telemetry
