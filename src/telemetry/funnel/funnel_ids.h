// The identifier forms of funnel records.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx::telemetry {

inline constexpr int64_t kMinFunnelEventAt = 946684800000;   // 2000-01-01T00:00:00Z
inline constexpr int64_t kMaxFunnelEventAt = 4102444800000;  // 2100-01-01T00:00:00Z

bool IsFunnelEventId(std::string_view s);          // 64 lower-case hex digits
bool IsFunnelSessionId(std::string_view s);        // 16: app and attempt sessions, device hashes
bool IsFunnelChargeJourneyId(std::string_view s);  // 32
// Empty, "unknown" or 7 to 64 lower-case hex digits.
bool IsFunnelBuildCommit(std::string_view s);
// 1 to 128 of ASCII letters, digits and . _ : @ + -
bool IsFunnelMachineId(std::string_view s);
// One of the program versions the service takes funnel records of.
bool IsFunnelVersion(std::string_view s);
bool IsFunnelEventTime(int64_t unix_ms);

}  // namespace vx::telemetry
