// IP interface rows: read per family, written with Windows' checks, the
// automatic metric computed by the machine.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

// Only the family and the index are filled in as the key; GetIpInterfaceEntry completes the rest.
// The row comes back even when the call fails, so a test that expects a failure passes `error` and
// leaves the row alone.
MIB_IPINTERFACE_ROW Read(ADDRESS_FAMILY family, NET_IFINDEX index, DWORD* error = nullptr) {
  MIB_IPINTERFACE_ROW row;
  row.Family = family;
  row.InterfaceIndex = index;
  DWORD rc = GetIpInterfaceEntry(&row);
  if (error != nullptr) *error = rc;
  return row;
}

// The exit code carries the flag back to the parent, which is enough for a 0 or 1.
VX_TEST_CHILD(ipv4_forwarding_of) {
  return Read(AF_INET, static_cast<NET_IFINDEX>(std::stoul(args.at(0)))).ForwardingEnabled;
}

class InterfaceRowsTest : public vx::testing::SimMachineTest {
 protected:
  // The tests rely on this laptop's indexes: Ethernet is 7 and Wi-Fi is 12.
  void SetUp() override { laptop_ = sim::MakeLaptop(); }
  sim::Laptop laptop_;
};

TEST_F(InterfaceRowsTest, ARowPerBoundFamily) {
  DWORD rc = 0;
  MIB_IPINTERFACE_ROW v4 = Read(AF_INET, 7, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(v4.InterfaceLuid, laptop_.ethernet.luid);
  EXPECT_EQ(v4.UseAutomaticMetric, 1);
  EXPECT_EQ(v4.Metric, 25u);  // 1 Gb/s
  EXPECT_EQ(v4.SitePrefixLength, 64u);
  EXPECT_EQ(v4.Connected, 1);
  EXPECT_EQ(Read(AF_INET6, 7, &rc).Family, AF_INET6);
  EXPECT_EQ(rc, 0u);

  // This adapter exists but has no IPv4 side, and the error is the same as for index 99, which
  // names no adapter at all.
  sim::AddAdapter({.friendly_name = "v6 only", .index = 30, .ipv4 = false});
  Read(AF_INET, 30, &rc);
  EXPECT_EQ(rc, ERROR_NOT_FOUND);
  Read(AF_INET, 99, &rc);
  EXPECT_EQ(rc, ERROR_NOT_FOUND);
  Read(AF_UNSPEC, 7, &rc);
  EXPECT_EQ(rc, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetIpInterfaceEntry(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(InterfaceRowsTest, ALuidWinsOverTheIndex) {
  MIB_IPINTERFACE_ROW row;
  row.Family = AF_INET;
  // The two keys disagree on purpose: the LUID is Wi-Fi's and the index is Ethernet's. Getting 12
  // back shows that the LUID chose the row and that the index was overwritten.
  row.InterfaceLuid = laptop_.wifi.luid;
  row.InterfaceIndex = 7;
  ASSERT_EQ(GetIpInterfaceEntry(&row), 0u);
  EXPECT_EQ(row.InterfaceIndex, 12u);
}

TEST_F(InterfaceRowsTest, WritesAreCheckedAndKeptForEveryProcess) {
  // An IPv4 row is read with a site prefix length of 64, which the write refuses. A read, change
  // and write round trip therefore has to zero that field first.
  MIB_IPINTERFACE_ROW row = Read(AF_INET, 12);
  row.ForwardingEnabled = 1;
  EXPECT_EQ(SetIpInterfaceEntry(row), ERROR_INVALID_PARAMETER);  // the site prefix
  row.SitePrefixLength = 0;
  // With the site prefix cleared, the small MTU is the one thing left to refuse.
  row.NlMtu = 100;
  EXPECT_EQ(SetIpInterfaceEntry(row), ERROR_INVALID_PARAMETER);
  row.NlMtu = 1400;
  row.UseAutomaticMetric = 0;
  row.Metric = 5;
  ASSERT_EQ(SetIpInterfaceEntry(row), 0u);
  EXPECT_EQ(vx::testing::RunChild("ipv4_forwarding_of", {"12"}), 1);

  MIB_IPINTERFACE_ROW now = Read(AF_INET, 12);
  EXPECT_EQ(now.ForwardingEnabled, 1);
  EXPECT_EQ(now.Metric, 5u);
  EXPECT_EQ(now.NlMtu, 1400u);
  // The other family and the other interface are untouched.
  EXPECT_EQ(Read(AF_INET6, 12).ForwardingEnabled, 0);
  EXPECT_EQ(Read(AF_INET, 7).ForwardingEnabled, 0);

  // Back to automatic: the metric given is ignored.
  now.SitePrefixLength = 0;
  now.UseAutomaticMetric = 1;
  now.Metric = 999;
  ASSERT_EQ(SetIpInterfaceEntry(now), 0u);
  EXPECT_EQ(Read(AF_INET, 12).Metric, 35u);

  MIB_IPINTERFACE_ROW missing = now;
  // The copy still holds Wi-Fi's LUID, which would win over index 99 and find a row, so it has to
  // be cleared.
  missing.InterfaceLuid = NET_LUID{};
  missing.InterfaceIndex = 99;
  EXPECT_EQ(SetIpInterfaceEntry(missing), ERROR_NOT_FOUND);
}

TEST(AutomaticMetricTest, FollowsTheLinkSpeed) {
  struct Case {
    ULONG64 speed;
    ULONG metric;
  };
  // Faster links get lower metrics, in steps of 10. Both 10 and 2 Gb/s give 15, while 200 Mb/s
  // still gives 25 and 144.4 Mb/s already gives 35.
  const Case cases[] = {{10'000'000'000, 15}, {2'000'000'000, 15}, {1'000'000'000, 25},
                        {200'000'000, 25},    {144'400'000, 35},   {54'000'000, 45},
                        {11'000'000, 55},     {1'000'000, 65},     {100'000, 75}};
  vx::testing::ScopedSimMachine machine;
  // Each speed gets an adapter with its own index, so Read finds the one just added.
  NET_IFINDEX index = 2;
  for (const Case& c : cases) {
    sim::AddAdapter({.friendly_name = "nic", .index = index, .link_speed = c.speed});
    EXPECT_EQ(Read(AF_INET, index).Metric, c.metric) << c.speed;
    ++index;
  }
}

}  // namespace
}  // namespace vx::win
