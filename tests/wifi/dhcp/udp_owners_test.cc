// The owner set of UDP/67 read from the owner table: decoding Windows'
// layout, the sizing protocol against a table that keeps growing, and the
// failures of each step.
#include "wifi/dhcp/udp_owners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/strcat.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/sockets/udp_owners_testing.h"

namespace vx::wifi {
namespace {

// The port is in host order here; Table writes it high byte first.
struct Row {
  std::uint16_t port;
  win::DWORD pid;
};

// Builds the raw table: a 4-byte count, then 12 bytes per row with the address at 0, the port at 4
// and the pid at 8. The count is written as given, not taken from `rows`, so a case can claim more
// or fewer rows than the bytes hold.
std::vector<std::uint8_t> Table(std::uint32_t count, const std::vector<Row>& rows) {
  std::vector<std::uint8_t> t(4 + 12 * rows.size());
  std::memcpy(t.data(), &count, 4);  // the host is little-endian, as Windows
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint8_t* r = t.data() + 4 + 12 * i;
    r[0] = 10;
    r[3] = static_cast<std::uint8_t>(i);
    // The high byte goes first whatever the host's order: 67 becomes 00 43 and 17152 becomes 43
    // 00.
    r[4] = static_cast<std::uint8_t>(rows[i].port >> 8);
    r[5] = static_cast<std::uint8_t>(rows[i].port & 0xFF);
    r[6] = 0xAB;  // the field's high half is not part of the port
    std::memcpy(r + 8, &rows[i].pid, 4);
  }
  return t;
}

TEST(DecodeUdpTableOwnersTest, DecodesWindowsLayout) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> table;
    std::string want;  // owners, or the error text
  };
  // 17152 is 67 with its two bytes swapped, so a decoder that skipped the byte order would report
  // pid 7 and miss the real owners. Five rows make 4 + 12 * 5 = 64 bytes.
  const std::vector<Row> rows = {{67, 900}, {68, 5}, {67, 12}, {17152, 7}, {67, 12}};
  for (const Case& c : {
           // A count of 6 needs 76 bytes, more than the 64 present. For 357913942 the need is
           // 4294967308, which 32-bit arithmetic would cut down to 12 and so find the 64 bytes
           // ample.
           Case{"empty bytes", {}, "UDP owner table 过短: 0"},
           Case{"three bytes", {0, 0, 0}, "UDP owner table 过短: 3"},
           Case{"no rows", Table(0, {}), "[]"},
           Case{"port 67 only, sorted, duplicates kept", Table(5, rows), "[12 12 900]"},
           Case{"a count past the bytes", Table(6, rows),
                "UDP owner table 数据截断（count=6 size=64）"},
           // 4 + 12·N wraps in 32 bits for this count; it must not pass.
           Case{"a count that wraps 32 bits", Table(0x15555556u, rows),
                "UDP owner table 数据截断（count=357913942 size=64）"},
           Case{"extra bytes after the rows",
                [&] {
                  auto t = Table(1, {{67, 3}});
                  t.resize(t.size() + 7);
                  return t;
                }(),
                "[3]"},
       }) {
    SCOPED_TRACE(c.name);
    auto owners = DecodeUdpTableOwners(c.table, 67);
    EXPECT_EQ(owners.ok() ? OwnersText(*owners) : owners.error().text(), c.want);
  }
}

// A table that answers each call from a script: the error and the size it
// reports, and the table it fills when it succeeds.
struct Answer {
  win::DWORD error;
  win::DWORD size;
};
// Each call takes the next answer and counts itself in `calls`, which must outlive the returned
// function. A call past the end of the script throws from at() instead of repeating an answer.
UdpTableCall Scripted(std::vector<Answer> answers, int* calls) {
  return [answers, calls](void* table, win::DWORD* size) -> win::DWORD {
    const Answer& a = answers.at(static_cast<std::size_t>((*calls)++));
    // A successful size query passes no buffer, so there is nothing to fill; only its size is
    // answered.
    if (a.error == 0 && table != nullptr) {
      auto t = Table(1, {{67, 77}});
      // `*size` still holds the caller's capacity at this point. It is checked before the copy and
      // overwritten with the scripted size only afterwards.
      EXPECT_GE(*size, t.size());
      std::memcpy(table, t.data(), t.size());
    }
    *size = a.size;
    return a.error;
  };
}

TEST(Udp67OwnersTest, EachStepsFailureHasItsText) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::string want;
    int calls;
  };
  constexpr win::DWORD kShort = win::ERROR_INSUFFICIENT_BUFFER;
  // The first answer goes to the size query and the rest to the fetches. Four short fetches
  // therefore end in the error after five calls, while three short ones still leave a fourth to
  // succeed.
  for (const Case& c : {
           Case{"size refused",
                {{win::ERROR_NOT_SUPPORTED, 0}},
                "GetExtendedUdpTable(size): The request is not supported.",
                1},
           Case{"fetch refused",
                {{kShort, 16}, {win::ERROR_INVALID_PARAMETER, 16}},
                "GetExtendedUdpTable: The parameter is incorrect.",
                2},
           Case{"a size below the count",
                {{kShort, 16}, {kShort, 3}},
                "GetExtendedUdpTable 返回异常增长大小 3",
                2},
           Case{"growing four times",
                {{kShort, 16}, {kShort, 28}, {kShort, 40}, {kShort, 52}, {kShort, 64}},
                "GetExtendedUdpTable 在 4 次扩容后仍不稳定",
                5},
           Case{"growing three times, then read",
                {{kShort, 16}, {kShort, 28}, {kShort, 40}, {kShort, 52}, {0, 52}},
                "[77]",
                5},
           Case{"a zero size is taken as the count alone",
                {{0, 0}, {kShort, 16}, {0, 16}},
                "[77]",
                3},
       }) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto owners = Udp67Owners(Scripted(c.answers, &calls));
    EXPECT_EQ(owners.ok() ? OwnersText(*owners) : owners.error().text(), c.want);
    EXPECT_EQ(calls, c.calls);
  }
}

class Udp67OwnersMachineTest : public vx::testing::SimMachineTest {};

TEST_F(Udp67OwnersMachineTest, AGrowingTableIsFetchedAtMostFourTimes) {
  ASSERT_TRUE(win::sim::AddUdpListener("10.0.0.5", 67, 4'200'500));
  ASSERT_TRUE(win::sim::SetUdpTableGrowth(/*calls=*/-1, /*rows=*/1));
  auto owners = Udp67Owners();
  ASSERT_FALSE(owners.ok());
  EXPECT_EQ(owners.error().text(), "GetExtendedUdpTable 在 4 次扩容后仍不稳定");
  EXPECT_EQ(win::sim::UdpTableCalls(), 5) << "one size query and four fetches";

  // This growth stops early enough for one of the four fetches to fit. The added rows must not
  // show up among the owners of port 67.
  ASSERT_TRUE(win::sim::SetUdpTableGrowth(/*calls=*/2, /*rows=*/3));
  owners = Udp67Owners();
  ASSERT_TRUE(owners.ok()) << owners.error().text();
  EXPECT_EQ(OwnersText(*owners), "[4200500]");
}

}  // namespace
}  // namespace vx::wifi
