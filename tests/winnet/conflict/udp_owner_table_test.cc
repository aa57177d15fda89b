// UDP/67's owner read from the machine's owner table: the row layout, the
// port's byte order, this process's own rows, and a table that grows.
#include "winnet/conflict/udp_owner_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/testing.h"
#include "win/sim/sockets/udp_owners_testing.h"

namespace vx::winnet {
namespace {

// The port is kept as two raw bytes in table order, so a test can write it in either byte order.
struct Row {
  std::uint8_t port_bytes[2];
  std::uint32_t owner;
};

// Builds the bytes of an owner table: a count of four bytes, then twelve per row for address, port
// with two zero bytes, and owner. A row for port 67 and owner 1200 becomes 00 00 00 00, 00 43 00
// 00, B0 04 00 00. A nonzero count_delta makes the count claim rows that are not there.
std::vector<std::uint8_t> Table(std::initializer_list<Row> rows, std::uint32_t count_delta = 0) {
  std::vector<std::uint8_t> out;
  // Writes the low byte first, so 1200, or 0x4B0, becomes B0 04 00 00.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<std::uint32_t>(rows.size()) + count_delta);
  for (const Row& r : rows) {
    put32(0);  // 0.0.0.0
    out.push_back(r.port_bytes[0]);
    out.push_back(r.port_bytes[1]);
    out.push_back(0);
    out.push_back(0);
    put32(r.owner);
  }
  return out;
}

// The port counts only in network byte order, and a row counts only if its owner is not own_pid.
// Passing 0 as own_pid excludes nobody, so the same row of process 4000 is then reported. An own
// row must not end the search before a foreign one behind it.
TEST(UdpOwnerTableTest, Decoding) {
  const std::uint8_t kPort67[2] = {0x00, 0x43};
  const std::uint8_t kSwapped[2] = {0x43, 0x00};  // 67 in host order: port 17152
  struct Case {
    const char* what;
    std::vector<std::uint8_t> table;
    win::DWORD own_pid;
    bool present;
  };
  const Case cases[] = {
      {"another process on 67", Table({{{kPort67[0], kPort67[1]}, 1200}}), 4000, true},
      {"only this process", Table({{{kPort67[0], kPort67[1]}, 4000}}), 4000, false},
      {"no own pid: every owner counts", Table({{{kPort67[0], kPort67[1]}, 4000}}), 0, true},
      {"port in host byte order", Table({{{kSwapped[0], kSwapped[1]}, 1200}}), 4000, false},
      {"own row first, foreign second",
       Table({{{kPort67[0], kPort67[1]}, 4000}, {{kPort67[0], kPort67[1]}, 1200}}), 4000, true},
      {"empty", Table({}), 4000, false},
  };
  for (const Case& c : cases) {
    auto present = DecodeUDPTablePortOwnerPresent(c.table, 67, c.own_pid);
    ASSERT_TRUE(present.ok()) << c.what;
    EXPECT_EQ(*present, c.present) << c.what;
  }
  // Three bytes cannot hold even the count of four bytes.
  EXPECT_EQ(DecodeUDPTablePortOwnerPresent(std::vector<std::uint8_t>(3), 67, 1).error().text(),
            "UDP owner table too short");
  // The count says two rows, which need 4 + 2 * 12 = 28 bytes, but the table has only 16.
  EXPECT_EQ(DecodeUDPTablePortOwnerPresent(Table({{{0, 67}, 1}}, 1), 67, 1).error().text(),
            "UDP owner table truncated");
  // A count that would wrap the size it implies in 32 bits.
  EXPECT_EQ(DecodeUDPTablePortOwnerPresent(Table({}, 0x15555556u), 67, 1).error().text(),
            "UDP owner table truncated");
}

using Udp67OwnerTest = vx::testing::SimMachineTest;

TEST_F(Udp67OwnerTest, ListenersOfOtherProcessesOnAnyAddressCount) {
  auto none = Udp67OwnerPresentNative(Context::Background());
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(*none);
  ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, win::GetCurrentProcessId()));
  // Port 68 of another process is a near miss. Together with this process's own listener on 67 it
  // must leave the answer false.
  ASSERT_TRUE(win::sim::AddUdpListener("10.0.0.5", 68, 1200));
  EXPECT_FALSE(*Udp67OwnerPresentNative(Context::Background()));
  ASSERT_TRUE(win::sim::AddUdpListener("10.0.0.5", 67, 1200));
  EXPECT_TRUE(*Udp67OwnerPresentNative(Context::Background()));
}

// Growth that stops is survived by fetching again, while growth without end has to finish in an
// error.
TEST_F(Udp67OwnerTest, ATableThatGrowsIsFetchedAgainButNotForever) {
  ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, 1200));
  ASSERT_TRUE(win::sim::SetUdpTableGrowth(3, 1));
  auto grown = Udp67OwnerPresentNative(Context::Background());
  ASSERT_TRUE(grown.ok()) << grown.error().text();
  EXPECT_TRUE(*grown);

  ASSERT_TRUE(win::sim::SetUdpTableGrowth(-1, 1));
  // The call counter already includes the lookup above, so only the difference belongs to the next
  // one.
  int before = win::sim::UdpTableCalls();
  EXPECT_EQ(Udp67OwnerPresentNative(Context::Background()).error().text(),
            "GetExtendedUdpTable table remained unstable");
  EXPECT_EQ(win::sim::UdpTableCalls() - before, 5);  // one size query, four fetches
}

TEST_F(Udp67OwnerTest, FailuresNameTheirCall) {
  // The fault strikes at the first call, the size query, and the message names that step.
  win::sim::InjectFault({.function = "GetExtendedUdpTable", .error = win::ERROR_ACCESS_DENIED});
  EXPECT_EQ(Udp67OwnerPresentNative(Context::Background()).error().text(),
            "GetExtendedUdpTable(size): Access is denied.");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(Udp67OwnerPresentNative(ctx).error(), ContextCanceled()));
}

}  // namespace
}  // namespace vx::winnet
