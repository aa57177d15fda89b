/*
 * Converts a JSON number to int64_t, with a separate path for unsigned, signed and floating values
 * before a shared range check.
 */
#include "telemetry/metadata/bounded_integer.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace vx::telemetry {
namespace {

// 2^63, exactly representable; int64 covers [-2^63, 2^63).
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<int64_t> Whole(double f) {
  // The range is tested before the cast, which is undefined for values that do not fit. 5.0 gives
  // 5; 5.5 gives nothing.
  if (std::isnan(f) || f < -kTwoTo63 || f >= kTwoTo63 || std::trunc(f) != f) return std::nullopt;
  return static_cast<int64_t>(f);
}

}  // namespace

std::optional<int64_t> BoundedTelemetryInteger(const nlohmann::json& value, int64_t min,
                                               int64_t max) {
  std::optional<int64_t> v;
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    // A negative max is refused first: cast to unsigned, -1 would admit every value.
    if (max < 0 || u > static_cast<uint64_t>(max)) return std::nullopt;
    v = static_cast<int64_t>(u);
  } else if (value.is_number_integer()) {
    v = value.get<int64_t>();
  } else if (value.is_number_float()) {
    v = Whole(value.get<double>());
  }
  if (!v || *v < min || *v > max) return std::nullopt;
  return v;
}

}  // namespace vx::telemetry
