// Both routing tables as evidence, with one family's failure tolerated, and
// Windows' own best route to an endpoint.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/underlay/network_evidence.h"
#include "winnet/underlay/underlay_evidence_builders.h"

namespace vx::winnet {
namespace {

using testing::Ip;
using testing::Net;

class RouteEvidenceTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { laptop_ = win::sim::MakeLaptop(); }

  // The family is matched against the argument of the call, so one table can be made to fail while
  // the other is still read.
  void FailTable(const char* family, win::DWORD error) {
    win::sim::InjectFault(
        {.function = "GetIpForwardTable2", .argument = family, .error = error, .count = -1});
  }

  win::sim::Laptop laptop_;
};

TEST_F(RouteEvidenceTest, ReadsTheIpv4TableThenTheIpv6Table) {
  auto routes = CollectNetworkRouteEvidence(Context());
  ASSERT_TRUE(routes.ok()) << routes.error().text();
  auto v4 = win::GetIpForwardTable2(win::AF_INET);
  auto v6 = win::GetIpForwardTable2(win::AF_INET6);
  ASSERT_TRUE(v4.ok() && v6.ok());
  // Equal totals show that no row of either table was dropped or added on the way to evidence.
  ASSERT_EQ(routes->size(), v4.value->Table.size() + v6.value->Table.size());
  // Without an IPv6 row the search below would return the end, and the check on the rows after it
  // would pass over an empty range.
  ASSERT_FALSE(v6.value->Table.empty());
  // Everything from the first IPv6 row to the end must be IPv6 too. One IPv4 row after it would
  // mean that the tables were mixed or read in the other order.
  auto first_v6 = std::find_if(routes->begin(), routes->end(), [](const NetworkRouteEvidence& r) {
    return r.destination.Addr().Is6();
  });
  EXPECT_TRUE(std::all_of(first_v6, routes->end(), [](const NetworkRouteEvidence& r) {
    return r.destination.Addr().Is6();
  }));

  auto def = std::find_if(routes->begin(), routes->end(), [](const NetworkRouteEvidence& r) {
    return r.destination == Net("0.0.0.0/0");
  });
  ASSERT_NE(def, routes->end());
  EXPECT_EQ(def->if_index, 12u);
  EXPECT_EQ(def->luid, laptop_.wifi.luid.Value);
  EXPECT_EQ(def->next_hop, Ip("192.168.1.1"));

  auto subnet = std::find_if(routes->begin(), routes->end(), [](const NetworkRouteEvidence& r) {
    return r.destination == Net("10.0.0.0/24");
  });
  ASSERT_NE(subnet, routes->end());
  // An on-link route has no gateway, and its next hop stays the unspecified address instead of
  // being left out or filled in.
  EXPECT_EQ(subnet->next_hop, Ip("0.0.0.0"));
  EXPECT_EQ(subnet->if_index, 7u);
}

TEST_F(RouteEvidenceTest, OneUnreadableFamilyIsIgnoredWhenTheOtherGaveRoutes) {
  FailTable("AF_INET6", win::ERROR_GEN_FAILURE);
  auto routes = CollectNetworkRouteEvidence(Context());
  ASSERT_TRUE(routes.ok()) << routes.error().text();
  // Checked on its own because the test that follows is also true for an empty list.
  EXPECT_FALSE(routes->empty());
  EXPECT_TRUE(std::all_of(routes->begin(), routes->end(), [](const NetworkRouteEvidence& r) {
    return r.destination.Addr().Is4();
  }));
}

TEST_F(RouteEvidenceTest, BothFamiliesFailingGiveBothFailuresJoined) {
  FailTable("AF_INET", win::ERROR_GEN_FAILURE);
  FailTable("AF_INET6", win::ERROR_NOT_ENOUGH_MEMORY);
  auto routes = CollectNetworkRouteEvidence(Context());
  ASSERT_FALSE(routes.ok());
  // Both errors survive as separate parts, so a caller can look for either code. The line break
  // searched for below puts the IPv6 failure second, in reading order.
  EXPECT_EQ(routes.error().parts().size(), 2u);
  EXPECT_TRUE(IsWin32(routes.error(), win::ERROR_GEN_FAILURE));
  EXPECT_TRUE(IsWin32(routes.error(), win::ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(routes.error().text().find("GetIpForwardTable2(AF_INET): "), std::string::npos);
  EXPECT_NE(routes.error().text().find("\nGetIpForwardTable2(AF_INET6): "), std::string::npos);
}

TEST_F(RouteEvidenceTest, NoDataAndNotSupportedMeanNoRoutesNotFailure) {
  // These two codes count as an empty table, so the result is an empty list and no error, although
  // neither call succeeded.
  FailTable("AF_INET", win::ERROR_NO_DATA);
  FailTable("AF_INET6", win::ERROR_NOT_SUPPORTED);
  auto routes = CollectNetworkRouteEvidence(Context());
  ASSERT_TRUE(routes.ok()) << routes.error().text();
  EXPECT_TRUE(routes->empty());

  // The earlier faults must go first, or the IPv4 table would still have the no-data fault in
  // place next to the new one.
  win::sim::ClearFaults();
  FailTable("AF_INET", win::ERROR_GEN_FAILURE);
  FailTable("AF_INET6", win::ERROR_NO_DATA);
  auto failed = CollectNetworkRouteEvidence(Context());
  // An empty table does not make up for a failed one. The IPv4 failure is tolerated only when the
  // other family really gave routes, and here it gave none.
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(IsWin32(failed.error(), win::ERROR_GEN_FAILURE));
}

TEST_F(RouteEvidenceTest, EndedContextStopsAtTheFirstRow) {
  // Cancelled before the call, while both tables are still readable, so the error can only come
  // from the context check.
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto routes = CollectNetworkRouteEvidence(ctx);
  ASSERT_FALSE(routes.ok());
  EXPECT_TRUE(Is(routes.error(), ContextCanceled()));
}

TEST_F(RouteEvidenceTest, BestRouteIsTheWifiDefaultRouteForIpv4AndMappedEndpoints) {
  for (const char* endpoint : {"203.0.113.7", "::ffff:203.0.113.7"}) {
    auto best = CollectGlobalBestRoute(Ip(endpoint));
    ASSERT_TRUE(best.ok()) << endpoint << ": " << best.error().text();
    EXPECT_EQ(best->if_index, 12u);
    EXPECT_EQ(best->luid, laptop_.wifi.luid.Value);
    EXPECT_EQ(best->destination, Net("0.0.0.0/0"));
    EXPECT_EQ(best->next_hop, Ip("192.168.1.1"));
  }
  auto on_link = CollectGlobalBestRoute(Ip("10.0.0.9"));
  ASSERT_TRUE(on_link.ok()) << on_link.error().text();
  EXPECT_EQ(on_link->if_index, 7u);
  EXPECT_EQ(on_link->next_hop, Ip("0.0.0.0"));
}

TEST_F(RouteEvidenceTest, BestRouteFailuresNameTheStep) {
  // A zoned address and an empty one are both refused with a plain message that names no Windows
  // call, unlike the two failures below.
  for (IpAddress bad : {Ip("fe80::1%12"), IpAddress()}) {
    auto r = CollectGlobalBestRoute(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "invalid route destination");
  }

  auto unreachable = CollectGlobalBestRoute(Ip("2001:db8::7"));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().text().starts_with("GetBestInterfaceEx: "));
  EXPECT_EQ(FindWin32(unreachable.error()), win::ERROR_NETWORK_UNREACHABLE);

  // The interface lookup still succeeds for this endpoint, so the failure belongs to the second
  // step, and the prefix of the error text has to say so.
  win::sim::InjectFault({.function = "GetBestRoute2", .error = win::ERROR_NOT_FOUND});
  auto route = CollectGlobalBestRoute(Ip("203.0.113.7"));
  ASSERT_FALSE(route.ok());
  EXPECT_TRUE(route.error().text().starts_with("GetBestRoute2: "));
  EXPECT_EQ(FindWin32(route.error()), win::ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace vx::winnet
