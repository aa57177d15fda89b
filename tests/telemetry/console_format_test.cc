/*
 * Pins the text FormatConsoleValue gives for JSON values, including maps in key order, nested
 * lists and the largest unsigned 64-bit number.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "telemetry/console.h"

namespace vx::telemetry {
namespace {

// Whole floats lose their fraction. The exponent form starts at 1000000.0 on the large side and is
// in use at 0.00001 on the small side, while 0.0001 is still written out.
TEST(ConsoleFormatTest, ValuesPrintInTheirPlainForm) {
  struct Case {
    nlohmann::json in;
    const char* want;
  };
  const Case cases[] = {
      {nlohmann::json::object(), "map[]"},
      {{{"b", 1}, {"a", "x y"}}, "map[a:x y b:1]"},
      {{{"m", {{"k", true}}}, {"l", {1, "two"}}}, "map[l:[1 two] m:map[k:true]]"},
      {nullptr, "<nil>"},
      {-7, "-7"},
      {18446744073709551615u, "18446744073709551615"},
      {12.5, "12.5"},
      {12.0, "12"},
      {123456.0, "123456"},
      {1000000.0, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatConsoleValue(c.in), c.want) << c.in.dump();
}

}  // namespace
}  // namespace vx::telemetry
