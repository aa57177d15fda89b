// The pure decision: which candidate is tried first, which one wins, and
// what a failure counts.
#include "winnet/underlay/physical_underlay_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winnet/underlay/physical_underlay_error.h"
#include "winnet/underlay/route_evidence.h"
#include "winnet/underlay/underlay_evidence_builders.h"

namespace vx::winnet {
namespace {

using testing::Ip;
using testing::ProvenInterface;
using testing::Route;

// Picks one route and interface for an endpoint from an inventory held in memory, or fails with
// counts of what was rejected. The best route is tried first if it matches; the table's matching
// routes follow by longer prefix, then lower sum of interface and route metric, then lower
// interface index. The first candidate to pass validation wins. The ranking cases each build an
// inventory and name the route that must win, and the later tests read the counts out of the error
// through DiagnosticsOf.
constexpr std::uint32_t kWifi = 12;
constexpr std::uint32_t kEthernet = 7;
constexpr std::uint32_t kOtherEthernet = 9;

// An error without diagnostics falls back to empty ones, which would equal the empty value some
// tests expect. The check in here is what makes such a test fail.
PhysicalUnderlayDiagnostics DiagnosticsOf(const Error& err) {
  auto d = PhysicalUnderlayDiagnosticsOf(err);
  EXPECT_TRUE(d.has_value()) << err.text();
  return d.value_or(PhysicalUnderlayDiagnostics{});
}

// want is matched by its evidence key and interface index, not field by field.
struct RankCase {
  const char* name;
  const char* endpoint;
  PhysicalUnderlayInventory inventory;
  NetworkRouteEvidence want;
};

class UnderlayRankingTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(UnderlayRankingTest, TakesTheFirstCandidateInRankOrder) {
  const RankCase& c = GetParam();
  auto selected = SelectPhysicalUnderlay(Ip(c.endpoint), c.inventory);
  ASSERT_TRUE(selected.ok()) << selected.error().text();
  EXPECT_EQ(RouteEvidenceKey(selected->route), RouteEvidenceKey(c.want));
  EXPECT_EQ(selected->iface.if_index, c.want.if_index);
}

// Both interfaces pass validation as built, so rank alone decides unless a case breaks one of
// them.
PhysicalUnderlayInventory TwoEthernets(std::uint32_t metric7, std::uint32_t metric9) {
  return {.interfaces = {
              {kEthernet, ProvenInterface(kEthernet, kInterfaceKindEthernet, metric7)},
              {kOtherEthernet, ProvenInterface(kOtherEthernet, kInterfaceKindEthernet, metric9)}}};
}

// Any winner other than kEthernet is taken to mean the route on interface 9, so pass one of these
// two indexes.
RankCase MetricCase(const char* name, std::uint32_t metric7, std::uint32_t route7,
                    std::uint32_t metric9, std::uint32_t route9, std::uint32_t winner) {
  PhysicalUnderlayInventory inv = TwoEthernets(metric7, metric9);
  NetworkRouteEvidence via7 = Route("0.0.0.0/0", "192.168.7.1", kEthernet, route7);
  NetworkRouteEvidence via9 = Route("0.0.0.0/0", "192.168.9.1", kOtherEthernet, route9);
  // The route on 9 is listed first, so a win for 7 cannot come from table order.
  inv.routes = {via9, via7};
  return {name, "203.0.113.7", inv, winner == kEthernet ? via7 : via9};
}

RankCase BestFirst() {
  // Windows' best route wins over a longer prefix in the table.
  PhysicalUnderlayInventory inv = TwoEthernets(25, 25);
  NetworkRouteEvidence subnet = Route("203.0.113.0/24", "192.168.9.1", kOtherEthernet);
  inv.best_route = Route("0.0.0.0/0", "192.168.7.1", kEthernet);
  // The best route is also in the table, where the /24 would rank ahead of its /0.
  inv.routes = {subnet, inv.best_route};
  return {"best_route_before_longer_prefix", "203.0.113.7", inv, inv.best_route};
}

RankCase LongerPrefixFirst() {
  PhysicalUnderlayInventory inv = TwoEthernets(25, 25);
  // The route costs 50 plus 25 for its interface and is listed last, yet it wins, because prefix
  // length is compared before any metric.
  NetworkRouteEvidence subnet = Route("203.0.113.0/24", "192.168.9.1", kOtherEthernet, 50);
  inv.routes = {Route("0.0.0.0/0", "192.168.7.1", kEthernet), subnet};
  return {"longer_prefix_before_default", "203.0.113.7", inv, subnet};
}

RankCase RejectedBestFallsToTable() {
  PhysicalUnderlayInventory inv = TwoEthernets(25, 25);
  // Taking interface 7 down rejects the best route and its copy in the table. Two routes on
  // interface 9 remain, and the /24 is tried before the /0.
  inv.interfaces[kEthernet].up = false;
  NetworkRouteEvidence subnet = Route("203.0.113.0/24", "192.168.9.1", kOtherEthernet);
  inv.best_route = Route("0.0.0.0/0", "192.168.7.1", kEthernet);
  inv.routes = {inv.best_route, Route("0.0.0.0/0", "192.168.9.1", kOtherEthernet), subnet};
  return {"rejected_best_then_longer_prefix", "203.0.113.7", inv, subnet};
}

RankCase MappedEndpoint() {
  PhysicalUnderlayInventory inv = TwoEthernets(25, 25);
  inv.best_route = Route("0.0.0.0/0", "192.168.7.1", kEthernet);
  return {"mapped_endpoint", "::ffff:203.0.113.7", inv, inv.best_route};
}

RankCase Ipv6UsesItsOwnMetric() {
  PhysicalUnderlayInventory inv = TwoEthernets(10, 50);
  // As built, interface 7 is cheaper, 10 against 50. Raising only its IPv6 metric to 90 turns the
  // order round for an IPv6 endpoint, so ranking by the wrong family's metric would pick 7.
  inv.interfaces[kEthernet].metric_v6 = 90;
  // A zoned next hop is proven only by a gateway, so both interfaces need fe80::1 listed or
  // neither route would pass.
  inv.interfaces[kEthernet].gateways.push_back(Ip("fe80::1"));
  inv.interfaces[kOtherEthernet].gateways.push_back(Ip("fe80::1"));
  NetworkRouteEvidence via7 = Route("::/0", "fe80::1%7", kEthernet);
  NetworkRouteEvidence via9 = Route("::/0", "fe80::1%9", kOtherEthernet);
  inv.routes = {via7, via9};
  return {"ipv6_ranks_by_ipv6_metric", "2001:db8::7", inv, via9};
}

RankCase MissingInterfaceCostsNoMetric() {
  // A route on an interface without evidence ranks by its own metric and
  // is then rejected; the next one wins.
  PhysicalUnderlayInventory inv = TwoEthernets(25, 25);
  NetworkRouteEvidence via9 = Route("0.0.0.0/0", "192.168.9.1", kOtherEthernet);
  // With no interface metric to add, this route ranks at 5, ahead of the other's 25 or more, so it
  // really is tried first and its rejection is exercised.
  inv.routes = {via9, Route("0.0.0.0/0", "192.168.40.1", 40, 5)};
  return {"missing_interface_skipped", "203.0.113.7", inv, via9};
}

// The sums are 35 against 25, then 45 against 35, so interface 9 wins both. 25 + 10 and 30 + 5 tie
// at 35, and the lower index 7 wins. 0xFFFFFFF0 + 0x20 would wrap to 16 in 32 bits and beat 20, so
// the sum must be held in a wider type for 9 to win.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnderlayRankingTest,
    ::testing::Values(BestFirst(), LongerPrefixFirst(), RejectedBestFallsToTable(),
                      MetricCase("lower_interface_metric", 35, 0, 25, 0, kOtherEthernet),
                      MetricCase("interface_plus_route_metric", 25, 20, 35, 0, kOtherEthernet),
                      MetricCase("equal_sums_lower_index", 25, 10, 30, 5, kEthernet),
                      MetricCase("no_wrap_past_32_bits", 0xFFFFFFF0u, 0x20, 20, 0, kOtherEthernet),
                      MappedEndpoint(), Ipv6UsesItsOwnMetric(), MissingInterfaceCostsNoMetric()),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SelectPhysicalUnderlayTest, ReturnsTheEndpointUnmappedWithTheChosenInterface) {
  PhysicalUnderlayInventory inv{.interfaces = {{kWifi, ProvenInterface(kWifi)}}};
  inv.best_route = Route("0.0.0.0/0", "192.168.12.1", kWifi);
  auto selected = SelectPhysicalUnderlay(Ip("::ffff:203.0.113.7"), inv);
  ASSERT_TRUE(selected.ok()) << selected.error().text();
  // The result holds the IPv4 form, the one the route was matched against, so callers need not
  // unmap it again.
  EXPECT_EQ(selected->endpoint, Ip("203.0.113.7"));
  EXPECT_EQ(selected->iface.guid, inv.interfaces[kWifi].guid);
  EXPECT_EQ(selected->route.next_hop, Ip("192.168.12.1"));
}

TEST(SelectPhysicalUnderlayTest, UnusableEndpointFailsWithEmptyDiagnosticsAndNoCause) {
  PhysicalUnderlayInventory inv{.interfaces = {{kWifi, ProvenInterface(kWifi)}}};
  // Interface and route are both usable, so the endpoint alone can cause the failures below.
  inv.best_route = Route("0.0.0.0/0", "192.168.12.1", kWifi);
  for (const char* endpoint : {"169.254.3.4", "fe80::1", "127.0.0.1", "::1", "::ffff:127.0.0.1",
                               "224.0.0.1", "ff02::1", "0.0.0.0", "::", "2001:db8::7%12"}) {
    auto selected = SelectPhysicalUnderlay(Ip(endpoint), inv);
    ASSERT_FALSE(selected.ok()) << endpoint;
    EXPECT_EQ(selected.error().text(), "physical_underlay_unavailable");
    EXPECT_FALSE(selected.error().cause()) << endpoint;
    // The endpoint is refused before any route is looked at, so nothing is counted and the best
    // route is not flagged. The mapped loopback address shows that the endpoint is unmapped before
    // this test.
    EXPECT_EQ(DiagnosticsOf(selected.error()), PhysicalUnderlayDiagnostics{}) << endpoint;
  }
  EXPECT_FALSE(SelectPhysicalUnderlay(IpAddress(), inv).ok());
}

TEST(SelectPhysicalUnderlayTest, CountsEveryRejectionAndFlagsTheBestRoute) {
  NetworkInterfaceEvidence down = ProvenInterface(kWifi);
  down.up = false;
  PhysicalUnderlayInventory inv{.interfaces = {{kWifi, down}}};
  inv.best_route = Route("0.0.0.0/0", "192.168.12.1", kWifi);
  // The table repeats the best route: it is tried once, as the best one.
  inv.routes = {Route("10.0.0.0/8", "192.168.12.1", kWifi), inv.best_route,
                Route("198.51.100.0/24", "0.0.0.0", kWifi)};

  auto selected = SelectPhysicalUnderlay(Ip("203.0.113.7"), inv);
  ASSERT_FALSE(selected.ok());
  EXPECT_FALSE(selected.error().cause());
  PhysicalUnderlayDiagnostics d = DiagnosticsOf(selected.error());
  EXPECT_EQ(d.candidate_count, 1);
  EXPECT_TRUE(d.best_rejected);
  EXPECT_FALSE(d.fallback_used);
  EXPECT_EQ(d.rejections, (std::map<std::string, int, std::less<>>{{"interface_down", 1},
                                                                   {"route_not_matching", 2}}));
  EXPECT_EQ(d.RejectionReasons(),
            (std::vector<std::string>{"interface_down", "route_not_matching"}));
}

TEST(SelectPhysicalUnderlayTest, MissingInterfaceIsACandidateButANonMatchingBestIsNot) {
  PhysicalUnderlayInventory inv{.interfaces = {{kWifi, ProvenInterface(kWifi)}}};
  // This prefix does not hold the endpoint, so the best route adds to route_not_matching without
  // becoming a candidate, and best_rejected stays false.
  inv.best_route = Route("10.0.0.0/8", "192.168.12.1", kWifi);
  // The route matches, but the inventory has no interface 40. It still counts as a candidate and
  // is rejected as interface_missing.
  inv.routes = {Route("0.0.0.0/0", "192.168.40.1", 40)};

  auto selected = SelectPhysicalUnderlay(Ip("203.0.113.7"), inv);
  ASSERT_FALSE(selected.ok());
  PhysicalUnderlayDiagnostics d = DiagnosticsOf(selected.error());
  EXPECT_EQ(d.candidate_count, 1);
  EXPECT_FALSE(d.best_rejected);
  EXPECT_EQ(d.rejections, (std::map<std::string, int, std::less<>>{{"interface_missing", 1},
                                                                   {"route_not_matching", 1}}));
}

TEST(SelectPhysicalUnderlayTest, NoCandidatesAtAllFailsWithZeroCounts) {
  PhysicalUnderlayInventory inv{.interfaces = {{kWifi, ProvenInterface(kWifi)}}};
  NetworkRouteEvidence on_zero = Route("0.0.0.0/0", "192.168.12.1", kWifi);
  on_zero.if_index = 0;  // no key: never a candidate
  inv.routes = {on_zero};
  auto selected = SelectPhysicalUnderlay(Ip("203.0.113.7"), inv);
  ASSERT_FALSE(selected.ok());
  // A route on index 0 leaves no trace at all, whereas one whose prefix does not match is at least
  // counted as a rejection.
  EXPECT_EQ(DiagnosticsOf(selected.error()), PhysicalUnderlayDiagnostics{});
}

}  // namespace
}  // namespace vx::winnet
