// The simulated UDP owner table: the two-call sizing protocol, Windows' row
// layout, the ports a service holds while it is up, declared listeners and
// a table that grows between calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/services.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/sockets/udp_owners_testing.h"

namespace vx::win {
namespace {

// Reads the UDP owner table as raw bytes and compares it with the listeners and services a test
// declared. Table() makes the sizing call and the filling call, checks the layout and decodes the
// buffer into Row values, whose defaulted equality lets whole tables be compared at once. Stop()
// sends a service its stop control, and the status queries that follow move it on to stopped. The
// tests of the empty table, of growth and of bad arguments call GetExtendedUdpTable directly,
// because they check the sizes and errors of single calls.
struct Row {
  std::array<std::uint8_t, 4> address;
  std::uint16_t port;
  DWORD pid;
  friend bool operator==(const Row&, const Row&) = default;
};

// Builds the value from four little-endian bytes, so `p` needs no alignment. The top byte is
// widened to unsigned first, since 0x80 or more shifted left by 24 does not fit an int.
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

class UdpOwnerTableTest : public vx::testing::SimMachineTest {
 protected:
  // Returns the rows in the order the call gave them. It expects one size refusal and then
  // success, so it suits only a table that keeps its size between the two calls.
  std::vector<Row> Table(bool order = false) {
    DWORD size = 0;
    EXPECT_EQ(GetExtendedUdpTable(nullptr, &size, order, AF_INET, UDP_TABLE_OWNER_PID, 0),
              ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::uint8_t> buf(size);
    EXPECT_EQ(GetExtendedUdpTable(buf.data(), &size, order, AF_INET, UDP_TABLE_OWNER_PID, 0), 0u);
    EXPECT_EQ(size, buf.size());
    std::vector<Row> rows;
    const std::uint32_t n = U32(buf.data());
    // A 4-byte count is followed by 12 bytes a row: two rows make 4 + 24 = 28 bytes.
    EXPECT_EQ(buf.size(), 4 + 12 * n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* r = buf.data() + 4 + 12 * i;
      // The port fills a 4-byte field but uses its first two bytes; the other two must be zero.
      EXPECT_EQ(r[6], 0);
      EXPECT_EQ(r[7], 0);
      // The port is stored high byte first while the pid is little-endian: 5353 arrives as 0x14
      // 0xE9, and 0x14 << 8 | 0xE9 gives it back.
      rows.push_back(
          {{r[0], r[1], r[2], r[3]}, static_cast<std::uint16_t>(r[4] << 8 | r[5]), U32(r + 8)});
    }
    return rows;
  }

  // Returns once the control is accepted, which can be before the service has stopped. A failed
  // ASSERT leaves this helper only; the calling test goes on.
  void Stop(std::string_view name) {
    auto manager = OpenSCManagerW("", "", SC_MANAGER_ALL_ACCESS);
    ASSERT_EQ(manager.error, 0u);
    UniqueServiceHandle m(manager.value);
    auto service = OpenServiceW(m.get(), name, SERVICE_ALL_ACCESS);
    ASSERT_EQ(service.error, 0u);
    UniqueServiceHandle s(service.value);
    SERVICE_STATUS status;
    ASSERT_EQ(ControlService(s.get(), SERVICE_CONTROL_STOP, &status), 0u);
  }
};

TEST_F(UdpOwnerTableTest, AnEmptyTableIsItsCountAlone) {
  DWORD size = 0;
  EXPECT_EQ(GetExtendedUdpTable(nullptr, &size, false, AF_INET, UDP_TABLE_OWNER_PID, 0),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 4u);
  // Nonzero filler shows that the zero count read below was written by the call.
  std::uint8_t buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(GetExtendedUdpTable(buf, &size, false, AF_INET, UDP_TABLE_OWNER_PID, 0), 0u);
  EXPECT_EQ(U32(buf), 0u);
}

TEST_F(UdpOwnerTableTest, RowsCarryAddressPortAndOwnerInWindowsLayout) {
  ASSERT_TRUE(win::sim::AddUdpListener("10.0.0.5", 67, 4200100));
  ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 5353, 4200104));
  EXPECT_EQ(Table(),
            (std::vector<Row>{{{10, 0, 0, 5}, 67, 4200100}, {{0, 0, 0, 0}, 5353, 4200104}}));
  EXPECT_EQ(Table(/*order=*/true),
            (std::vector<Row>{{{0, 0, 0, 0}, 5353, 4200104}, {{10, 0, 0, 5}, 67, 4200100}}));
}

TEST_F(UdpOwnerTableTest, AServiceHoldsItsPortsUntilItHasStopped) {
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess",
                               .state = SERVICE_RUNNING,
                               .stop_pending_queries = 1,
                               .process_id = 4200200,
                               .udp_ports = {{"0.0.0.0", 67}}}));
  const std::vector<Row> held = {{{0, 0, 0, 0}, 67, 4200200}};
  EXPECT_EQ(Table(), held);
  Stop("SharedAccess");
  EXPECT_EQ(Table(), held);  // stop pending: its process still runs
  EXPECT_EQ(sim::ServiceStateOf("SharedAccess"), SERVICE_STOP_PENDING);

  auto manager = OpenSCManagerW("", "", SC_MANAGER_ALL_ACCESS);
  UniqueServiceHandle m(manager.value);
  UniqueServiceHandle s(OpenServiceW(m.get(), "SharedAccess", SERVICE_ALL_ACCESS).value);
  SERVICE_STATUS_PROCESS status;
  // The service was declared with one pending query, so it takes a second query to see it stopped;
  // `status` keeps the last answer.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(QueryServiceStatusEx(s.get(), SC_STATUS_PROCESS_INFO, &status), 0u);
  }
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_TRUE(Table().empty());
}

TEST_F(UdpOwnerTableTest, ADeclaredGrowthOutrunsEverySizeAskedFor) {
  // Each of the first two calls finds one more row than the last. From an empty table the first
  // asks for 4 + 12 = 16 bytes and the second, given 16, asks for 4 + 24 = 28. The third meets no
  // further growth and fits.
  ASSERT_TRUE(win::sim::SetUdpTableGrowth(/*calls=*/2, /*rows=*/1));
  DWORD size = 0;
  ASSERT_EQ(GetExtendedUdpTable(nullptr, &size, false, AF_INET, UDP_TABLE_OWNER_PID, 0),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 16u);
  std::vector<std::uint8_t> buf(size);
  ASSERT_EQ(GetExtendedUdpTable(buf.data(), &size, false, AF_INET, UDP_TABLE_OWNER_PID, 0),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 28u);
  buf.resize(size);
  ASSERT_EQ(GetExtendedUdpTable(buf.data(), &size, false, AF_INET, UDP_TABLE_OWNER_PID, 0), 0u);
  EXPECT_EQ(U32(buf.data()), 2u);
  EXPECT_EQ(win::sim::UdpTableCalls(), 3);
}

TEST_F(UdpOwnerTableTest, UnmodelledTablesAndBadArgumentsAreRefused) {
  DWORD size = 0;
  struct Case {
    DWORD* size;
    ULONG family;
    UDP_TABLE_CLASS table_class;
    ULONG reserved;
    DWORD want;
  };
  // Each case spoils one argument of a sizing call that would otherwise answer
  // ERROR_INSUFFICIENT_BUFFER, so the error wanted can be traced to that argument.
  for (const Case& c : {
           Case{nullptr, AF_INET, UDP_TABLE_OWNER_PID, 0, ERROR_INVALID_PARAMETER},
           Case{&size, AF_INET, UDP_TABLE_OWNER_PID, 1, ERROR_INVALID_PARAMETER},
           Case{&size, AF_INET6, UDP_TABLE_OWNER_PID, 0, ERROR_NOT_SUPPORTED},
           Case{&size, AF_INET, UDP_TABLE_BASIC, 0, ERROR_NOT_SUPPORTED},
       }) {
    EXPECT_EQ(GetExtendedUdpTable(nullptr, c.size, false, c.family, c.table_class, c.reserved),
              c.want);
  }
}

}  // namespace
}  // namespace vx::win
