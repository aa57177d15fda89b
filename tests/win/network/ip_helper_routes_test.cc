// The route table: rows created, found by name, deleted, listed by family.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

// InitializeIpForwardEntry has to run first because it resets fields such as the metric, which
// would undo the assignments below. The interface is named by index alone, and leaving out
// `next_hop` gives 0.0.0.0.
MIB_IPFORWARD_ROW2 Route(NET_IFINDEX index, std::array<std::uint8_t, 4> destination,
                         std::uint8_t length, std::array<std::uint8_t, 4> next_hop = {}) {
  MIB_IPFORWARD_ROW2 row;
  InitializeIpForwardEntry(&row);
  row.InterfaceIndex = index;
  row.DestinationPrefix.Prefix.si_family = AF_INET;
  row.DestinationPrefix.Prefix.sin_addr = destination;
  row.DestinationPrefix.PrefixLength = length;
  row.NextHop.si_family = AF_INET;
  row.NextHop.sin_addr = next_hop;
  row.Metric = 7;
  row.Protocol = MIB_IPPROTO_NETMGMT;
  return row;
}

// The next hop is not compared, so of two routes to one prefix on one interface the first in the
// table is returned. The pointer leads into `table` and is good only while that table lives; null
// means no match.
const MIB_IPFORWARD_ROW2* Find(const MIB_IPFORWARD_TABLE2& table, NET_IFINDEX index,
                               std::array<std::uint8_t, 4> destination, std::uint8_t length) {
  for (const auto& r : table.Table) {
    if (r.InterfaceIndex == index && r.DestinationPrefix.Prefix.sin_addr == destination &&
        r.DestinationPrefix.PrefixLength == length) {
      return &r;
    }
  }
  return nullptr;
}

class RoutesTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { laptop_ = sim::MakeLaptop(); }
  sim::Laptop laptop_;
};

TEST_F(RoutesTest, InitializeGivesWindowsDefaults) {
  MIB_IPFORWARD_ROW2 row;
  // A value other than the default shows that the call really resets the field.
  row.Metric = 9;
  InitializeIpForwardEntry(&row);
  EXPECT_EQ(row.ValidLifetime, NL_INFINITE_LIFETIME);
  EXPECT_EQ(row.PreferredLifetime, NL_INFINITE_LIFETIME);
  EXPECT_EQ(row.Loopback, 1);
  EXPECT_EQ(row.AutoconfigureAddress, 1);
  EXPECT_EQ(row.Publish, 0);
  EXPECT_EQ(row.Immortal, 1);
  EXPECT_EQ(row.Metric, 0u);
}

TEST_F(RoutesTest, CreatedReadBackAndDeleted) {
  ASSERT_EQ(CreateIpForwardEntry2(Route(12, {203, 0, 113, 7}, 32, {192, 168, 1, 1})), 0u);
  auto table = GetIpForwardTable2(AF_INET);
  ASSERT_TRUE(table.ok());
  ASSERT_NE(table.value, nullptr);
  const MIB_IPFORWARD_ROW2* pin = Find(*table.value, 12, {203, 0, 113, 7}, 32);
  ASSERT_NE(pin, nullptr);
  // The route was created with an index only, so the LUID was filled in by the create call.
  EXPECT_EQ(pin->InterfaceLuid, laptop_.wifi.luid);
  EXPECT_EQ(pin->NextHop.sin_addr, (std::array<std::uint8_t, 4>{192, 168, 1, 1}));
  EXPECT_EQ(pin->Metric, 7u);
  EXPECT_EQ(pin->Protocol, MIB_IPPROTO_NETMGMT);

  // The same name again exists; another next hop is another route.
  EXPECT_EQ(CreateIpForwardEntry2(Route(12, {203, 0, 113, 7}, 32, {192, 168, 1, 1})),
            ERROR_OBJECT_ALREADY_EXISTS);
  EXPECT_EQ(CreateIpForwardEntry2(Route(12, {203, 0, 113, 7}, 32, {192, 168, 1, 2})), 0u);

  // The row read back from the table serves as the key here. The freshly built row after it has
  // the same interface, prefix and next hop, so it finds nothing more to delete.
  ASSERT_EQ(DeleteIpForwardEntry2(*pin), 0u);
  EXPECT_EQ(DeleteIpForwardEntry2(Route(12, {203, 0, 113, 7}, 32, {192, 168, 1, 1})),
            ERROR_NOT_FOUND);
  auto after = GetIpForwardTable2(AF_INET);
  ASSERT_TRUE(after.ok());
  const MIB_IPFORWARD_ROW2* left = Find(*after.value, 12, {203, 0, 113, 7}, 32);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->NextHop.sin_addr, (std::array<std::uint8_t, 4>{192, 168, 1, 2}));
}

TEST_F(RoutesTest, WindowsErrors) {
  // Interface 99 does not exist, though the route itself is well formed.
  EXPECT_EQ(CreateIpForwardEntry2(Route(99, {10, 1, 0, 0}, 16)), ERROR_NOT_FOUND);
  EXPECT_EQ(CreateIpForwardEntry2(Route(12, {10, 1, 0, 1}, 16)), ERROR_INVALID_PARAMETER);
  // An IPv4 prefix has at most 32 bits.
  EXPECT_EQ(CreateIpForwardEntry2(Route(12, {10, 1, 0, 0}, 33)), ERROR_INVALID_PARAMETER);
  MIB_IPFORWARD_ROW2 mixed = Route(12, {10, 1, 0, 0}, 16);
  // The destination stays IPv4, so the two addresses of the row no longer share a family.
  mixed.NextHop.si_family = AF_INET6;
  EXPECT_EQ(CreateIpForwardEntry2(mixed), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteIpForwardEntry2(Route(99, {10, 1, 0, 0}, 16)), ERROR_NOT_FOUND);
  // Here 99 is an address family, not an interface. The result carries no table, so a caller must
  // check the error before following `value`.
  EXPECT_EQ(GetIpForwardTable2(99).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetIpForwardTable2(99).value, nullptr);
}

TEST_F(RoutesTest, TheTableListsOneFamilyOrBoth) {
  auto v4 = GetIpForwardTable2(AF_INET);
  auto v6 = GetIpForwardTable2(AF_INET6);
  auto both = GetIpForwardTable2(AF_UNSPEC);
  ASSERT_TRUE(v4.ok() && v6.ok() && both.ok());
  for (const auto& r : v4.value->Table) EXPECT_EQ(r.DestinationPrefix.Prefix.si_family, AF_INET);
  for (const auto& r : v6.value->Table) {
    EXPECT_EQ(r.DestinationPrefix.Prefix.si_family, AF_INET6);
  }
  EXPECT_FALSE(v6.value->Table.empty());  // ::1 and the link-local routes
  // The sizes add up only if AF_UNSPEC gives every route of both families once.
  EXPECT_EQ(both.value->Table.size(), v4.value->Table.size() + v6.value->Table.size());
  // The default route the laptop was given, and the routes its addresses brought.
  EXPECT_NE(Find(*v4.value, 12, {0, 0, 0, 0}, 0), nullptr);
  EXPECT_NE(Find(*v4.value, 12, {192, 168, 1, 0}, 24), nullptr);
  EXPECT_NE(Find(*v4.value, 7, {10, 0, 0, 0}, 24), nullptr);
  // Interface 1 carries the loopback network, although the laptop struct is used here only for
  // Wi-Fi and Ethernet.
  EXPECT_NE(Find(*v4.value, 1, {127, 0, 0, 0}, 8), nullptr);
}

TEST_F(RoutesTest, RoutesGoWithTheirAdapter) {
  ASSERT_EQ(sim::RemoveAdapter(12), 0u);
  auto v4 = GetIpForwardTable2(AF_INET);
  ASSERT_TRUE(v4.ok());
  // The LUID was saved in SetUp, so it can still be compared after the adapter is gone. Ethernet's
  // and loopback's routes may stay.
  for (const auto& r : v4.value->Table) EXPECT_NE(r.InterfaceLuid, laptop_.wifi.luid);
}

}  // namespace
}  // namespace vx::win
