// Routing-table rows as evidence: what gives none, how destinations and
// next hops are normalised, and the key that tells routes apart.
#include "winnet/underlay/route_evidence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "winnet/underlay/underlay_evidence_builders.h"

namespace vx::winnet {
namespace {

using testing::Ip;
using testing::Net;

// Bytes are given in written order, so {192, 168, 1, 1} is 192.168.1.1.
win::SOCKADDR_INET V4(std::array<std::uint8_t, 4> bytes) {
  win::SOCKADDR_INET s;
  s.si_family = win::AF_INET;
  s.sin_addr = bytes;
  return s;
}

// A scope of 0 means no zone; any other value shows up after the percent sign, as in fe80::1%12.
win::SOCKADDR_INET V6(std::string_view text, std::uint32_t scope = 0) {
  win::SOCKADDR_INET s;
  s.si_family = win::AF_INET6;
  s.sin6_addr = Ip(text).As16();
  s.sin6_scope_id = scope;
  return s;
}

// 192.168.1.23/24 via 192.168.1.1 on interface 12.
win::MIB_IPFORWARD_ROW2 Row() {
  win::MIB_IPFORWARD_ROW2 row;
  row.InterfaceIndex = 12;
  row.InterfaceLuid.Value = 0x47000001000000;
  // The address has host bits set below its /24, so a test can tell a masked destination from one
  // that was merely copied.
  row.DestinationPrefix = {.Prefix = V4({192, 168, 1, 23}), .PrefixLength = 24};
  row.NextHop = V4({192, 168, 1, 1});
  row.Metric = 35;
  row.Protocol = win::MIB_IPPROTO_NETMGMT;
  return row;
}

TEST(RouteEvidenceFromRowTest, KeepsTheFieldsAndMasksTheDestination) {
  win::MIB_IPFORWARD_ROW2 row = Row();
  row.Loopback = 2;  // any non-zero byte is set
  auto e = NetworkRouteEvidenceFromRow(row);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->if_index, 12u);
  EXPECT_EQ(e->luid, 0x47000001000000u);
  EXPECT_EQ(e->destination, Net("192.168.1.0/24"));
  EXPECT_EQ(e->next_hop, Ip("192.168.1.1"));
  EXPECT_EQ(e->metric, 35u);
  EXPECT_EQ(e->protocol, static_cast<std::uint32_t>(win::MIB_IPPROTO_NETMGMT));
  EXPECT_TRUE(e->loopback);
}

// Each case edits one valid row. When the destination is null the row must give no evidence, and
// the next hop is then not looked at.
struct RowCase {
  const char* name;
  std::function<void(win::MIB_IPFORWARD_ROW2&)> change;
  const char* destination;  // nullptr: no evidence
  const char* next_hop;
};

class RouteRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RouteRowTest, NormalisesOrRefuses) {
  const RowCase& c = GetParam();
  // A fresh row for each case, so only the case's own change can decide the outcome.
  win::MIB_IPFORWARD_ROW2 row = Row();
  c.change(row);
  auto e = NetworkRouteEvidenceFromRow(row);
  if (c.destination == nullptr) {
    EXPECT_FALSE(e.has_value());
    // Leaves before the checks below, which would read an empty optional.
    return;
  }
  ASSERT_TRUE(e.has_value());
  // Compared as text, so that a zone left on an address, or one lost from it, shows up as a
  // difference.
  EXPECT_EQ(e->destination.ToString(), c.destination);
  EXPECT_EQ(e->next_hop.ToString(), c.next_hop);
}

using Row2 = win::MIB_IPFORWARD_ROW2;

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteRowTest,
    ::testing::Values(
        RowCase{"interface_zero", [](Row2& r) { r.InterfaceIndex = 0; }, nullptr, nullptr},
        RowCase{"destination_family_unknown",
                [](Row2& r) { r.DestinationPrefix.Prefix.si_family = 0; }, nullptr, nullptr},
        RowCase{"next_hop_family_unknown", [](Row2& r) { r.NextHop.si_family = 17; }, nullptr,
                nullptr},
        RowCase{"ipv4_prefix_too_long", [](Row2& r) { r.DestinationPrefix.PrefixLength = 33; },
                nullptr, nullptr},
        RowCase{"ipv6_prefix_too_long",
                [](Row2& r) {
                  // The next hop becomes IPv6 as well, which leaves the length as the only thing
                  // wrong with the row: 129 bits, where an IPv6 address has 128.
                  r.DestinationPrefix = {.Prefix = V6("2001:db8::"), .PrefixLength = 129};
                  r.NextHop = V6("::");
                },
                nullptr, nullptr},
        RowCase{"on_link",
                [](Row2& r) {
                  // All zeros is a valid next hop and means on-link, so the row must be kept and
                  // not mistaken for one with no address.
                  r.NextHop = V4({0, 0, 0, 0});
                },
                "192.168.1.0/24", "0.0.0.0"},
        RowCase{"default_route",
                [](Row2& r) {
                  // A length of 0 is valid too and gives the default route.
                  r.DestinationPrefix = {.Prefix = V4({0, 0, 0, 0}), .PrefixLength = 0};
                },
                "0.0.0.0/0", "192.168.1.1"},
        RowCase{"ipv6_destination_zone_dropped_next_hop_zone_kept",
                [](Row2& r) {
                  // The /64 mask turns fe80::1234 into fe80::, and the destination loses its zone.
                  // The next hop keeps its own, since a link-local gateway means nothing without
                  // the interface.
                  r.DestinationPrefix = {.Prefix = V6("fe80::1234", 12), .PrefixLength = 64};
                  r.NextHop = V6("fe80::1", 12);
                },
                "fe80::/64", "fe80::1%12"},
        // In IPv4 terms a mapped /120 is longer than the address.
        RowCase{"mapped_destination_too_long",
                [](Row2& r) {
                  r.DestinationPrefix = {.Prefix = V6("::ffff:10.1.2.3"), .PrefixLength = 120};
                },
                nullptr, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RouteEvidenceKeyTest, NamesDestinationNextHopIndexAndMetric) {
  auto e = NetworkRouteEvidenceFromRow(Row());
  ASSERT_TRUE(e.has_value());
  // The fields are joined in a fixed order, so two routes that differ only in metric, say 35 and
  // 36, get different keys.
  EXPECT_EQ(RouteEvidenceKey(*e), "192.168.1.0/24|192.168.1.1|12|35");

  NetworkRouteEvidence v6 = testing::Route("::/0", "fe80::1%12", 12, 256);
  EXPECT_EQ(RouteEvidenceKey(v6), "::/0|fe80::1%12|12|256");

  // Each copy spoils one field of a good record, which shows that a missing index or a missing
  // destination is enough by itself to give an empty key.
  NetworkRouteEvidence no_index = *e;
  no_index.if_index = 0;
  EXPECT_EQ(RouteEvidenceKey(no_index), "");
  NetworkRouteEvidence no_destination = *e;
  no_destination.destination = IpPrefix();
  EXPECT_EQ(RouteEvidenceKey(no_destination), "");
}

}  // namespace
}  // namespace vx::winnet
