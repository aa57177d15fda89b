// The rules one candidate must pass, first failing rule first; and the
// address tests they stand on.
#include "winnet/underlay/physical_underlay_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "winnet/underlay/physical_underlay_reasons.h"
#include "winnet/underlay/underlay_evidence_builders.h"

namespace vx::winnet {
namespace {

using testing::Ip;
using testing::Net;
using testing::ProvenInterface;
using testing::Route;

// Decides whether one route and its interface may carry traffic to an endpoint, and tests the
// address helpers that decision needs. The candidate cases begin with a route and interface that
// pass, alter a few facts through a callback and compare the reason returned by
// ValidatePhysicalUnderlayCandidate. Route matching has its own table, and the helpers for
// subnets, zones and endpoints have small tests of their own. Each case builds its own evidence,
// so no case depends on another.
constexpr std::uint32_t kWifi = 12;

// An empty change leaves the starting evidence as it is. want is only a view, so it must refer to
// text that outlives the suite, such as a literal or a reason constant.
struct CandidateCase {
  const char* name;
  const char* endpoint;
  std::function<void(NetworkRouteEvidence&, NetworkInterfaceEvidence&)> change;
  std::string_view want;  // empty: accepted
};

class CandidateValidationTest : public ::testing::TestWithParam<CandidateCase> {};

// Each case starts from the default route via the Wi-Fi adapter's gateway.
TEST_P(CandidateValidationTest, GivesTheFirstBrokenRule) {
  const CandidateCase& c = GetParam();
  // Both builders get the same index, because a route on another index, such as 13 in one case, is
  // refused as identity unproven before anything else is weighed.
  NetworkRouteEvidence route = Route("0.0.0.0/0", "192.168.12.1", kWifi);
  NetworkInterfaceEvidence iface = ProvenInterface(kWifi);
  // Calling an empty std::function throws, so the cases that pass nullptr must skip the call.
  if (c.change) c.change(route, iface);
  std::string_view got = ValidatePhysicalUnderlayCandidate(Ip(c.endpoint), route, iface);
  EXPECT_EQ(got, c.want);
  // Telemetry counts only the closed set.
  if (!got.empty()) {
    // A reason missing from the list fails here even when it is exactly the one the case expects.
    EXPECT_NE(std::find(kPhysicalUnderlayRejectReasons.begin(),
                        kPhysicalUnderlayRejectReasons.end(), got),
              kPhysicalUnderlayRejectReasons.end());
  }
}

using R = NetworkRouteEvidence;
using I = NetworkInterfaceEvidence;

// A LUID is required on the interface but optional on the route: 0 on the interface is refused, 0
// on the route is accepted, and a non-zero route LUID must equal the interface's. A GUID of only
// blanks counts as none. Rows that break more than one rule also pin the order of the checks: the
// IPv6 next hop for an IPv4 endpoint is no listed gateway either, yet the family reason is the one
// reported.
INSTANTIATE_TEST_SUITE_P(Cases, CandidateValidationTest,
                         ::testing::
                             Values(CandidateCase{"accepted_via_gateway", "203.0.113.7", nullptr,
                                                  ""},
                                    CandidateCase{"index_zero", "203.0.113.7",
                                                  [](R&, I& i) { i.if_index = 0; },
                                                  kUnderlayIdentityUnproven},
                                    CandidateCase{"luid_zero", "203.0.113.7",
                                                  [](R&, I& i) { i.luid = 0; },
                                                  kUnderlayIdentityUnproven},
                                    CandidateCase{"guid_blank", "203.0.113.7",
                                                  [](R&, I& i) { i.guid = " \t"; },
                                                  kUnderlayIdentityUnproven},
                                    CandidateCase{"identity_open", "203.0.113.7",
                                                  [](R&, I& i) { i.identity_closed = false; },
                                                  kUnderlayIdentityUnproven},
                                    CandidateCase{"route_on_other_index", "203.0.113.7",
                                                  [](R& r, I&) { r.if_index = 13; },
                                                  kUnderlayIdentityUnproven},
                                    CandidateCase{"route_luid_differs", "203.0.113.7",
                                                  [](R& r, I&) { r.luid += 1; },
                                                  kUnderlayIdentityUnproven},
                                    CandidateCase{"route_without_luid", "203.0.113.7",
                                                  [](R& r, I&) { r.luid = 0; }, ""},
                                    CandidateCase{"down", "203.0.113.7",
                                                  [](R&, I& i) { i.up = false; },
                                                  kUnderlayInterfaceDown},
                                    CandidateCase{"down_before_loopback", "203.0.113.7",
                                                  [](R&, I& i) {
                                                    // Both facts are wrong here, so the expected reason
                                                    // shows that the up check runs before the loopback
                                                    // check.
                                                    i.up = false;
                                                    i.loopback = true;
                                                  },
                                                  kUnderlayInterfaceDown},
                                    CandidateCase{"loopback_interface", "203.0.113.7",
                                                  [](R&, I& i) { i.loopback = true; },
                                                  kUnderlayLoopback},
                                    CandidateCase{"loopback_route", "203.0.113.7",
                                                  [](R& r, I&) { r.loopback = true; },
                                                  kUnderlayLoopback},
                                    CandidateCase{"vpn_wins_over_virtual", "203.0.113.7",
                                                  [](R&, I& i) {
                                                    // A tunnel adapter normally carries both flags, as
                                                    // the marker cases for VPN drivers expect. If the
                                                    // virtual check ran first, rejected VPN adapters
                                                    // would be counted as merely virtual.
                                                    i.vpn = true;
                                                    i.is_virtual = true;
                                                  },
                                                  kUnderlayVpnInterface},
                                    CandidateCase{"virtual", "203.0.113.7",
                                                  [](R&, I& i) { i.is_virtual = true; },
                                                  kUnderlayVirtualInterface},
                                    CandidateCase{"unknown_kind", "203.0.113.7",
                                                  [](R&, I& i) {
                                                    // An unknown kind is refused although every other
                                                    // fact, the hardware flag included, still holds.
                                                    i.kind = std::string(kInterfaceKindUnknown);
                                                  },
                                                  kUnderlayInterfaceTypeUnsupported},
                                    CandidateCase{"ethernet", "203.0.113.7",
                                                  [](R&, I& i) {
                                                    // Only the kind differs from the accepted starting
                                                    // case, so this row shows that Ethernet is supported
                                                    // without further conditions.
                                                    i.kind = std::string(kInterfaceKindEthernet);
                                                  },
                                                  ""},
                                    CandidateCase{"hardware_unproven", "203.0.113.7",
                                                  [](R&, I& i) { i.hardware = false; },
                                                  kUnderlayHardwareUnproven},
                                    CandidateCase{"ipv6_next_hop_for_ipv4_endpoint", "203.0.113.7",
                                                  [](R& r, I&) { r.next_hop = Ip("fe80::1%12"); },
                                                  kUnderlayAddressFamilyMismatch},
                                    CandidateCase{"multicast_next_hop", "203.0.113.7",
                                                  [](R& r, I& i) {
                                                    r.next_hop = Ip("224.0.0.1");
                                                    // The multicast address is also listed as a gateway,
                                                    // so a gateway comparison would accept it. The
                                                    // refusal therefore has to come from the test of the
                                                    // address itself, which must run first.
                                                    i.gateways.push_back(Ip("224.0.0.1"));
                                                  },
                                                  kUnderlayAddressFamilyMismatch},
                                    CandidateCase{"mapped_next_hop_is_the_gateway", "203.0.113.7",
                                                  [](R& r, I& i) {
                                                    // This is the IPv6 spelling of 192.168.12.1. It has
                                                    // to be unmapped both for the family check against
                                                    // an IPv4 endpoint and for the comparison with the
                                                    // gateway list.
                                                    r.next_hop = Ip("::ffff:192.168.12.1");
                                                    // Without unicast prefixes the subnet test cannot
                                                    // accept the next hop, which leaves the gateway
                                                    // match as the only way to pass.
                                                    i.unicast.clear();
                                                  },
                                                  ""},
                                    CandidateCase{
                                        "next_hop_on_subnet_not_gateway", "203.0.113.7",
                                        [](R& r, I&) { r.next_hop = Ip("192.168.12.254"); }, ""},
                                    CandidateCase{"next_hop_off_subnet", "203.0.113.7",
                                                  [](R& r, I&) { r.next_hop = Ip("10.9.9.9"); },
                                                  kUnderlayGatewayMismatch},
                                    CandidateCase{"next_hop_off_subnet_no_gateway", "203.0.113.7",
                                                  [](R& r, I& i) {
                                                    r.next_hop = Ip("10.9.9.9");
                                                    // With no gateway to compare against, the reason is
                                                    // unavailable rather than mismatch, which tells
                                                    // apart an interface that has no gateway from one
                                                    // that has a different one.
                                                    i.gateways.clear();
                                                  },
                                                  kUnderlayGatewayUnavailable},
                                    CandidateCase{
                                        "ipv6_gateway_matches_without_zone", "2001:db8::7",
                                        [](R& r, I& i) {
                                          // The starting route is IPv4, so destination and next
                                          // hop are both moved to the endpoint's family; changing
                                          // one alone would mix families in a case about gateways.
                                          r.destination = Net("::/0");
                                          r.next_hop = Ip("fe80::1%12");
                                          // The gateway is listed without a zone while the next
                                          // hop carries %12. The comparison drops zones, so both
                                          // read fe80::1 and match.
                                          i.gateways = {Ip("fe80::1")};
                                        },
                                        ""},
                                    // A zoned next hop is never proven by a prefix, only by a
                                    // gateway.
                                    CandidateCase{"ipv6_zoned_next_hop_not_gateway", "2001:db8::7",
                                                  [](R& r, I& i) {
                                                    r.destination = Net("::/0");
                                                    r.next_hop = Ip("fe80::2%12");
                                                    // Dropping the zone leaves fe80::2 against fe80::1,
                                                    // which still differ. A gateway is listed, so the
                                                    // reason is mismatch and not unavailable.
                                                    i.gateways = {Ip("fe80::1")};
                                                  },
                                                  kUnderlayGatewayMismatch},
                                    CandidateCase{"ipv4_next_hop_for_ipv6_endpoint", "2001:db8::7",
                                                  [](R& r, I&) { r.destination = Net("::/0"); },
                                                  kUnderlayAddressFamilyMismatch},
                                    CandidateCase{
                                        "on_link_endpoint_on_subnet", "192.168.12.40",
                                        [](R& r, I&) {
                                          r.destination = Net("192.168.12.0/24");
                                          r.next_hop = Ip("0.0.0.0");
                                        },
                                        ""},
                                    // A mapped endpoint is checked as its IPv4 form.
                                    CandidateCase{"mapped_endpoint_via_gateway",
                                                  "::ffff:203.0.113.7", nullptr, ""},
                                    CandidateCase{"mapped_endpoint_on_link", "::ffff:192.168.12.40",
                                                  [](R& r, I&) {
                                                    r.destination = Net("192.168.12.0/24");
                                                    r.next_hop = Ip("0.0.0.0");
                                                  },
                                                  ""},
                                    CandidateCase{"on_link_endpoint_off_subnet", "203.0.113.7",
                                                  [](R& r, I&) { r.next_hop = Ip("0.0.0.0"); },
                                                  kUnderlayOnLinkUnproven},
                                    CandidateCase{"no_next_hop_at_all_is_on_link", "203.0.113.7",
                                                  [](R& r, I&) { r.next_hop = IpAddress(); },
                                                  kUnderlayOnLinkUnproven}),
                         [](const auto& p) { return std::string(p.param.name); });

// An if_index of 0 stands for a route tied to no interface, which must not match however well its
// prefix fits.
struct MatchCase {
  const char* endpoint;
  const char* destination;
  std::uint32_t if_index;
  bool matches;
};

class RouteMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouteMatchTest, NeedsAnInterfaceAndAPrefixOfTheEndpointFamilyHoldingIt) {
  const MatchCase& c = GetParam();
  NetworkRouteEvidence route = Route(c.destination, "0.0.0.0", c.if_index);
  EXPECT_EQ(RouteMatchesEndpoint(Ip(c.endpoint), route), c.matches)
      << c.endpoint << " " << c.destination;
}

INSTANTIATE_TEST_SUITE_P(Cases, RouteMatchTest,
                         ::testing::Values(MatchCase{"203.0.113.7", "0.0.0.0/0", 12, true},
                                           MatchCase{"::ffff:203.0.113.7", "0.0.0.0/0", 12, true},
                                           MatchCase{"203.0.113.7", "203.0.113.0/24", 12, true},
                                           MatchCase{"203.0.113.7", "203.0.114.0/24", 12, false},
                                           MatchCase{"203.0.113.7", "0.0.0.0/0", 0, false},
                                           MatchCase{"203.0.113.7", "::/0", 12, false},
                                           MatchCase{"203.0.113.7", "::ffff:0:0/96", 12, false},
                                           MatchCase{"2001:db8::7", "::/0", 12, true},
                                           MatchCase{"2001:db8::7", "0.0.0.0/0", 12, false}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(RouteMatchTest, InvalidDestinationMatchesNothing) {
  NetworkRouteEvidence route = Route("0.0.0.0/0", "0.0.0.0", 12);
  // Only the destination is replaced. The index stays 12, so the invalid prefix is the sole cause
  // of the refusal.
  route.destination = IpPrefix();
  EXPECT_FALSE(RouteMatchesEndpoint(Ip("203.0.113.7"), route));
}

TEST(AddressIsOnInterfaceTest, OnlyValidPrefixesOfTheFamilyAndNeverAZonedAddress) {
  // The invalid prefix stands first, so the matches below also show that it is passed over and
  // does not end the search.
  const std::vector<IpPrefix> prefixes = {IpPrefix(), Net("192.168.1.0/24"), Net("fe80::/64")};
  EXPECT_TRUE(AddressIsOnInterface(Ip("192.168.1.9"), prefixes));
  EXPECT_FALSE(AddressIsOnInterface(Ip("192.168.2.9"), prefixes));
  // Unlike route matching, this helper takes the address as given. A caller holding a mapped
  // address must unmap it first, or an address on the subnet is reported as off it.
  EXPECT_FALSE(AddressIsOnInterface(Ip("::ffff:192.168.1.9"), prefixes));
  EXPECT_TRUE(AddressIsOnInterface(Ip("fe80::9"), prefixes));
  // The same address without a zone matches fe80::/64 just above. A zone ties the address to one
  // link, which a prefix cannot express, so a zoned address is never proven here.
  EXPECT_FALSE(AddressIsOnInterface(Ip("fe80::9%3"), prefixes));
  EXPECT_FALSE(AddressIsOnInterface(IpAddress(), prefixes));
  EXPECT_FALSE(AddressIsOnInterface(Ip("192.168.1.9"), {}));
}

TEST(AddressesEqualWithoutZoneTest, UnmapsAndIgnoresZones) {
  EXPECT_TRUE(AddressesEqualWithoutZone(Ip("fe80::1%12"), Ip("fe80::1")));
  // Two different zones still compare equal. The answer covers the address bits only, so being on
  // the right interface has to be established separately, as validation does with the index and
  // LUID.
  EXPECT_TRUE(AddressesEqualWithoutZone(Ip("fe80::1%12"), Ip("fe80::1%7")));
  EXPECT_TRUE(AddressesEqualWithoutZone(Ip("::ffff:10.0.0.1"), Ip("10.0.0.1")));
  EXPECT_FALSE(AddressesEqualWithoutZone(Ip("fe80::1"), Ip("fe80::2")));
  EXPECT_FALSE(AddressesEqualWithoutZone(Ip("10.0.0.1"), Ip("10.0.0.2")));
}

TEST(ValidUnderlayEndpointTest, RefusesAddressesNoProxyCanHave) {
  // A private address is accepted as an endpoint; being off the public internet is no ground for
  // refusal.
  for (const char* good : {"203.0.113.7", "10.0.0.1", "2001:db8::7"}) {
    EXPECT_TRUE(ValidUnderlayEndpoint(Ip(good))) << good;
  }
  // These are the unspecified, loopback, multicast and link-local addresses of both families. The
  // last one is a global address that is accepted above and refused here only for its zone.
  for (const char* bad : {"0.0.0.0", "::", "127.0.0.1", "::1", "224.0.0.5", "ff02::1",
                          "169.254.1.1", "fe80::1", "2001:db8::7%3"}) {
    EXPECT_FALSE(ValidUnderlayEndpoint(Ip(bad))) << bad;
  }
  EXPECT_FALSE(ValidUnderlayEndpoint(IpAddress()));
}

}  // namespace
}  // namespace vx::winnet
