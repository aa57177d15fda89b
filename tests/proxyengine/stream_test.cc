// How much of a relay's buffer a read asks for, given the destination's
// write unit: whole units, and never nothing.
#include "proxyengine/stream.h"

#include <gtest/gtest.h>

namespace vx::proxyengine {
namespace {

TEST(WholeUnitsTest, AReadAsksForWholeUnitsAndNeverForNothing) {
  struct Case {
    std::size_t size, unit, want;
  };
  for (const Case& c : {
           Case{128 * 1024, 1, 128 * 1024},
           Case{128 * 1024, 0x3FFF, 8 * 0x3FFF},
           Case{256 * 1024, 0x3FFF, 16 * 0x3FFF},
           Case{16 * 1024, 16 * 1024, 16 * 1024},
           Case{16 * 1024, 64 * 1024, 16 * 1024},  // not one fits: all of it
           Case{16 * 1024, 0, 16 * 1024},
       }) {
    EXPECT_EQ(WholeUnits(c.size, c.unit), c.want) << c.size << " / " << c.unit;
  }
}

}  // namespace
}  // namespace vx::proxyengine
