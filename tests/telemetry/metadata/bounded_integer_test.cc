/*
 * Runs one table of JSON values through BoundedTelemetryInteger, which yields an int64_t only for
 * a whole number between min and max, both ends included, and nullopt otherwise.
 */
#include "telemetry/metadata/bounded_integer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace vx::telemetry {
namespace {

TEST(BoundedTelemetryIntegerTest, AcceptsWholeNumbersWithinBounds) {
  struct Case {
    const char* name;
    nlohmann::json value;
    int64_t min, max;
    std::optional<int64_t> want;
  };
  // Floats count when they have no fractional part, so 12.0 gives 12 and 12.5 gives nothing. The
  // 2^63 row guards a rounding trap: INT64_MAX turned into a double becomes 2^63, so a plain
  // "value <= max" in doubles would let 2^63 through to a cast that overflows. -2^63 is exactly
  // INT64_MIN and must be accepted. Booleans and numeric text are refused, not converted.
  const Case cases[] = {
      {"signed", -5, -10, 10, -5},
      {"at min", -10, -10, 10, -10},
      {"at max", 10, -10, 10, 10},
      {"below", -11, -10, 10, std::nullopt},
      {"above", 11, -10, 10, std::nullopt},
      {"unsigned", 7u, 0, 10, 7},
      {"unsigned over max", 11u, 0, 10, std::nullopt},
      {"huge unsigned", std::numeric_limits<uint64_t>::max(), 0,
       std::numeric_limits<int64_t>::max(), std::nullopt},
      {"int64 max", std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int64_t>::max()},
      {"whole float", 12.0, 0, 100, 12},
      {"negative whole float", -3.0, -5, 5, -3},
      {"fraction", 12.5, 0, 100, std::nullopt},
      {"float 2^63", 9223372036854775808.0, std::numeric_limits<int64_t>::min(),
       std::numeric_limits<int64_t>::max(), std::nullopt},
      {"float -2^63", -9223372036854775808.0, std::numeric_limits<int64_t>::min(), 0,
       std::numeric_limits<int64_t>::min()},
      {"nan", std::nan(""), 0, 100, std::nullopt},
      {"infinity", std::numeric_limits<double>::infinity(), 0, 100, std::nullopt},
      {"boolean", true, 0, 100, std::nullopt},
      {"text", "12", 0, 100, std::nullopt},
      {"null", nullptr, 0, 100, std::nullopt},
      {"list", {1}, 0, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoundedTelemetryInteger(c.value, c.min, c.max), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vx::telemetry
