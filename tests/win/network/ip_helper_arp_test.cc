// GetIpNetTable: the two-call sizing protocol and the row layout the
// client count decodes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/network/arp_testing.h"

namespace vx::win {
namespace {

using IpHelperArpTest = vx::testing::SimMachineTest;

// An empty cache is told apart from a buffer that is too small: even the sizing call, with no
// buffer and size 0, reports ERROR_NO_DATA.
TEST_F(IpHelperArpTest, AnEmptyCacheHasNoData) {
  ULONG size = 0;
  EXPECT_EQ(GetIpNetTable(nullptr, &size, false), ERROR_NO_DATA);
}

TEST_F(IpHelperArpTest, SizeThenFetchRowsInWindowsLayout) {
  ASSERT_TRUE(sim::AddArpEntry(
      {.index = 30, .physical = {2, 1, 2, 3, 4, 5}, .address = "192.168.137.101"}));
  ASSERT_TRUE(sim::AddArpEntry({.index = 7, .physical = {}, .address = "10.0.0.9", .type = 2}));
  ULONG size = 0;
  ASSERT_EQ(GetIpNetTable(nullptr, &size, false), ERROR_INSUFFICIENT_BUFFER);
  // A four-byte row count and two rows of 24 bytes: 4 + 48 = 52.
  ASSERT_EQ(size, 4 + 2 * kIpNetRowSize);
  // One byte short must still be refused. The separate variable keeps the right size for the
  // resize below.
  std::vector<std::uint8_t> table(size - 1);
  ULONG small = size - 1;
  EXPECT_EQ(GetIpNetTable(table.data(), &small, false), ERROR_INSUFFICIENT_BUFFER);
  table.resize(size);
  ASSERT_EQ(GetIpNetTable(table.data(), &size, false), 0u);

  // Copies the bytes out, since reading an integer through a cast pointer into a byte buffer could
  // break alignment and aliasing rules.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, table.data() + at, 4);
    return v;
  };
  // The count is at offset 0 and the first row starts at 4: index at 4, physical length at 8,
  // physical bytes from 12, IPv4 address in network order at 20, type at 24. The second row starts
  // at 28.
  EXPECT_EQ(u32(0), 2u);
  EXPECT_EQ(u32(4), 30u);
  EXPECT_EQ(u32(8), 6u);
  EXPECT_EQ(table[12], 2);
  EXPECT_EQ(table[17], 5);
  EXPECT_EQ((std::vector<std::uint8_t>(table.begin() + 20, table.begin() + 24)),
            (std::vector<std::uint8_t>{192, 168, 137, 101}));
  EXPECT_EQ(u32(24), 3u);
  EXPECT_EQ(u32(28 + 4), 0u);  // the second row has no physical address
  EXPECT_EQ(u32(28 + 20), 2u);
}

TEST_F(IpHelperArpTest, AnUnreadableCacheFileIsAFailureNotACrash) {
  ASSERT_TRUE(sim::AddArpEntry({.physical = {2, 1, 2, 3, 4, 5}, .address = "192.168.137.101"}));
  // Valid JSON each time, but with the wrong top-level type, rows that are not a list, and another
  // format number.
  for (const char* text :
       {"[1, 2]", R"({"format": 1, "rows": 7})", R"({"format": 2, "rows": []})"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    std::ofstream(machine_.dir() + "/arp.json", std::ios::trunc) << text;
    ULONG size = 0;
    EXPECT_EQ(GetIpNetTable(nullptr, &size, false), ERROR_GEN_FAILURE) << text;
    EXPECT_FALSE(sim::AddArpEntry({.address = "192.168.137.102"})) << text;
  }
}

}  // namespace
}  // namespace vx::win
