// The adapter list: the two-call sizing protocol, what each family and flag
// lists, and lists that change between calls.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

// The tests read the adapter list of a simulated laptop through GetAdaptersAddresses and check the
// sizes, fields and order that come back. List makes the usual two calls, one with a null buffer
// to learn the size and one to fetch, and Names reduces the result to friendly names in list
// order. Tests about the sizing itself call the function directly. Others add adapters or change
// routes between calls and look at the list again.
class AdapterListTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { laptop_ = sim::MakeLaptop(); }

  // The list by the two calls, or the error of the one that failed.
  WinResult<std::vector<IP_ADAPTER_ADDRESSES>> List(ULONG family, ULONG flags) {
    ULONG size = 0;
    ULONG rc = GetAdaptersAddresses(family, flags, nullptr, &size);
    // Only an overflow means that there is something to fetch. Other codes, such as ERROR_NO_DATA,
    // are returned with an empty list. There is no second try: if the list grew between the two
    // calls, the overflow of the second one is returned.
    if (rc != ERROR_BUFFER_OVERFLOW) return {{}, rc};
    std::vector<IP_ADAPTER_ADDRESSES> list;
    rc = GetAdaptersAddresses(family, flags, &list, &size);
    return {std::move(list), rc};
  }

  static std::vector<std::string> Names(const std::vector<IP_ADAPTER_ADDRESSES>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.FriendlyName);
    return out;
  }

  sim::Laptop laptop_;
};

TEST_F(AdapterListTest, SizingProtocol) {
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, &size),
            ERROR_BUFFER_OVERFLOW);
  ASSERT_GT(size, 0u);
  ULONG needed = size;

  std::vector<IP_ADAPTER_ADDRESSES> list;
  // One byte too few is refused, the needed size is written back, and the list is left untouched.
  size = needed - 1;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, &list, &size),
            ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, needed);
  EXPECT_TRUE(list.empty());

  // A buffer of the size, or a larger one, takes the list.
  size = needed + 100;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, &list, &size), 0u);
  // The three are the Wi-Fi, the Ethernet and the loopback adapter.
  EXPECT_EQ(list.size(), 3u);
  // A null buffer never takes it, whatever the size says.
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, &size),
            ERROR_BUFFER_OVERFLOW);
  // The size pointer is required even when a buffer is given.
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, &list, nullptr), ERROR_INVALID_PARAMETER);
  // An unsupported family is refused in the sizing call already, before any size is reported.
  EXPECT_EQ(GetAdaptersAddresses(7, 0, nullptr, &size), ERROR_INVALID_PARAMETER);
}

TEST_F(AdapterListTest, AnAdapterCarriesItsIdentityAndState) {
  // Gateways are listed only when asked for, so the gateway checks below depend on this flag.
  auto list = List(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_INCLUDE_GATEWAYS);
  ASSERT_EQ(list.error, 0u);
  const IP_ADAPTER_ADDRESSES& wifi = list.value[0];
  EXPECT_EQ(wifi.FriendlyName, "Wi-Fi");
  EXPECT_EQ(wifi.Description, "Intel(R) Wi-Fi 6 AX201 160MHz");
  EXPECT_EQ(wifi.AdapterName, laptop_.wifi.adapter_name);
  EXPECT_EQ(wifi.IfIndex, 12u);
  EXPECT_EQ(wifi.Ipv6IfIndex, 12u);
  EXPECT_EQ(wifi.Luid, laptop_.wifi.luid);
  // The interface type is also part of the LUID, so it has to agree with the IfType field.
  EXPECT_EQ(wifi.Luid.IfType(), IF_TYPE_IEEE80211);
  EXPECT_EQ(wifi.IfType, IF_TYPE_IEEE80211);
  EXPECT_EQ(wifi.OperStatus, IfOperStatusUp);
  EXPECT_EQ(wifi.Ipv4Metric, 35u);
  EXPECT_EQ(wifi.PhysicalAddress, (std::vector<std::uint8_t>{0xa4, 0x6b, 0xb6, 0x11, 0x22, 0x33}));
  ASSERT_EQ(wifi.UnicastAddresses.size(), 2u);
  // The IPv4 address comes first and the IPv6 one second; the sockaddr length tells them apart.
  const IP_ADAPTER_UNICAST_ADDRESS& v4 = wifi.UnicastAddresses[0];
  EXPECT_EQ(v4.Address.Sockaddr.si_family, AF_INET);
  EXPECT_EQ(v4.Address.iSockaddrLength, SOCKADDR_IN_LENGTH);
  EXPECT_EQ(v4.Address.Sockaddr.sin_addr, (std::array<std::uint8_t, 4>{192, 168, 1, 23}));
  EXPECT_EQ(v4.OnLinkPrefixLength, 24);
  EXPECT_EQ(v4.PrefixOrigin, IpPrefixOriginDhcp);
  EXPECT_EQ(v4.DadState, IpDadStatePreferred);
  EXPECT_EQ(wifi.UnicastAddresses[1].Address.iSockaddrLength, SOCKADDR_IN6_LENGTH);
  ASSERT_EQ(wifi.GatewayAddresses.size(), 1u);
  EXPECT_EQ(wifi.GatewayAddresses[0].Address.Sockaddr.sin_addr,
            (std::array<std::uint8_t, 4>{192, 168, 1, 1}));
  ASSERT_EQ(wifi.DnsServerAddresses.size(), 1u);
  // Windows lists the loopback pseudo-interface last.
  EXPECT_EQ(list.value.back().IfType, IF_TYPE_SOFTWARE_LOOPBACK);
}

TEST_F(AdapterListTest, FamiliesAndFlagsChooseWhatIsListed) {
  // This adapter has no IPv4 and the next one is hidden, so each is missing from some of the lists
  // below for a different reason.
  sim::AddAdapter({.friendly_name = "v6 only", .ipv4 = false});
  sim::AddAdapter({.friendly_name = "filter", .hidden = true});

  // The hidden adapter is absent, and the new one is placed before the loopback, which stays last.
  EXPECT_EQ(
      Names(List(AF_UNSPEC, 0).value),
      (std::vector<std::string>{"Wi-Fi", "Ethernet", "v6 only", "Loopback Pseudo-Interface 1"}));
  auto v4 = List(AF_INET, GAA_FLAG_INCLUDE_PREFIX);
  EXPECT_EQ(Names(v4.value),
            (std::vector<std::string>{"Wi-Fi", "Ethernet", "Loopback Pseudo-Interface 1"}));
  // Only the family's addresses, and gateways only when asked for.
  EXPECT_EQ(v4.value[0].UnicastAddresses.size(), 1u);
  EXPECT_TRUE(v4.value[0].GatewayAddresses.empty());
  EXPECT_EQ(List(AF_INET6, 0).value[2].FriendlyName, "v6 only");
  // IfIndex is the IPv4 index, so it is 0 for an adapter without IPv4. Code that identifies such
  // an adapter by this field would not find it.
  EXPECT_EQ(List(AF_INET6, 0).value[2].IfIndex, 0u);

  auto all = List(AF_INET, GAA_FLAG_INCLUDE_ALL_INTERFACES);
  // The flag overrides both filters: the three adapters of the laptop, the hidden one and the one
  // without IPv4 are all listed, although the family is AF_INET.
  EXPECT_EQ(all.value.size(), 5u);

  auto skipped = List(
      AF_UNSPEC, GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME);
  EXPECT_TRUE(skipped.value[0].UnicastAddresses.empty());
  EXPECT_TRUE(skipped.value[0].DnsServerAddresses.empty());
  // The skipped name comes back empty, while the description is still filled in.
  EXPECT_EQ(skipped.value[0].FriendlyName, "");
  EXPECT_EQ(skipped.value[0].Description, "Intel(R) Wi-Fi 6 AX201 160MHz");
}

TEST_F(AdapterListTest, NoAdapterOfTheFamilyIsNoData) {
  // This machine stands in for the fixture's laptop during the test. It starts with a single
  // adapter, at index 1, so removing that one leaves the list empty.
  vx::testing::ScopedSimMachine bare;
  ASSERT_EQ(sim::RemoveAdapter(1), 0u);
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, &size), ERROR_NO_DATA);
  sim::AddAdapter({.friendly_name = "v6 only", .ipv4 = false});
  // The same adapter gives no data for IPv4 and a size for IPv6, so the answer depends on the
  // family and not on whether the machine has adapters.
  EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, &size), ERROR_NO_DATA);
  EXPECT_EQ(GetAdaptersAddresses(AF_INET6, 0, nullptr, &size), ERROR_BUFFER_OVERFLOW);
}

TEST_F(AdapterListTest, AListThatGrowsBetweenCallsNeedsAnotherBuffer) {
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, &size), ERROR_BUFFER_OVERFLOW);
  ULONG before = size;
  // The adapter joins after one more call, which is the fetch below and not the sizing call
  // already made.
  sim::AddAdapterAfterCalls({.friendly_name = "hotspot"}, 1);
  std::vector<IP_ADAPTER_ADDRESSES> list;
  // The call after which it joins still answers with the old list.
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, &list, &size), 0u);
  EXPECT_EQ(list.size(), 3u);
  // The size that was enough a moment ago is now refused, and the new one is written back. A
  // caller has to be ready to try again with it, as the next call does.
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, &list, &size), ERROR_BUFFER_OVERFLOW);
  EXPECT_GT(size, before);
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, &list, &size), 0u);
  EXPECT_EQ(Names(list)[2], "hotspot");
}

TEST_F(AdapterListTest, GatewaysAreTheNextHopsOfTheDefaultRoutes) {
  // Fetches the list anew on each use, so it reflects the routes as they are at that moment. An
  // adapter without gateways gives an empty result.
  auto gateways_of = [&](NET_IFINDEX index) {
    std::vector<std::array<std::uint8_t, 4>> out;
    for (const auto& a : List(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS).value) {
      if (a.IfIndex != index) continue;
      for (const auto& g : a.GatewayAddresses) out.push_back(g.Address.Sockaddr.sin_addr);
    }
    return out;
  };
  auto default_route = [](NET_IFINDEX index, std::array<std::uint8_t, 4> next_hop) {
    MIB_IPFORWARD_ROW2 row;
    InitializeIpForwardEntry(&row);
    row.InterfaceIndex = index;
    row.DestinationPrefix.Prefix.si_family = AF_INET;
    row.NextHop.si_family = AF_INET;
    row.NextHop.sin_addr = next_hop;
    return row;
  };
  using Hops = std::vector<std::array<std::uint8_t, 4>>;
  // This adapter has no default route yet, so the gateway found later can only come from the
  // routes added here.
  EXPECT_EQ(gateways_of(7), Hops{});
  ASSERT_EQ(CreateIpForwardEntry2(default_route(7, {10, 0, 0, 1})), 0u);
  ASSERT_EQ(CreateIpForwardEntry2(default_route(7, {0, 0, 0, 0})), 0u);  // on-link: no gateway
  EXPECT_EQ(gateways_of(7), (Hops{{10, 0, 0, 1}}));
  // The Wi-Fi's gateway goes with its default route.
  EXPECT_EQ(gateways_of(12), (Hops{{192, 168, 1, 1}}));
  // The row built here has the same interface, prefix and next hop as the laptop's own route,
  // which is enough to delete it.
  ASSERT_EQ(DeleteIpForwardEntry2(default_route(12, {192, 168, 1, 1})), 0u);
  EXPECT_EQ(gateways_of(12), Hops{});
}

TEST_F(AdapterListTest, TwoAdaptersMayShareAnIndex) {
  // The index is given on purpose to collide with the Wi-Fi's. The LUID and the GUID still differ,
  // so those identify an adapter where the index alone does not.
  sim::AdapterIdentity twin = sim::AddAdapter({.friendly_name = "twin", .index = 12});
  auto list = List(AF_UNSPEC, 0);
  ASSERT_EQ(list.error, 0u);
  auto with12 = std::count_if(list.value.begin(), list.value.end(),
                              [](const IP_ADAPTER_ADDRESSES& a) { return a.IfIndex == 12; });
  EXPECT_EQ(with12, 2);
  EXPECT_NE(twin.luid, laptop_.wifi.luid);
  EXPECT_NE(twin.guid, laptop_.wifi.guid);
}

}  // namespace
}  // namespace vx::win
