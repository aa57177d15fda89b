// The foreign-TUN decision on plain observations: which findings interfere,
// which only make the owner unknown, and how they rank.
#include "winnet/tun/foreign_tun_classify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "winnet/tun/foreign_tun_guid_hash.h"

namespace vx::winnet {
namespace {

using Kind = ForeignTunDestinationKind;

// Builds observations in memory and checks what ClassifyForeignTun concludes from them: code,
// level, takeover names, counts and GUID hashes. Small builders supply complete, known-owner
// values, so a case states only the finding that matters. The expected codes fix a ranking: a
// blocking WFP filter beats a subnet overlap, which beats a route takeover. Later tests call the
// helpers for prefix classes, hotspot overlap, destination clean-up and bounded string lists
// directly.
constexpr const char* kWireGuard = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kVswitch = "66666666-7777-8888-9999-aaaaaaaaaaaa";
// No test lists an interface with this index, so a destination proved through it counts as leaving
// by a non-foreign path.
constexpr std::uint32_t kPhysical = 12;
constexpr std::uint32_t kForeign = 40;

// The owner is set as known, so an up adapter built here doesn't by itself make the verdict
// owner-unknown.
ForeignTunInterface Vpn(std::uint32_t index, std::string guid, bool up = true) {
  return {.if_index = index, .guid = std::move(guid), .up = up, .known_owner = true, .vpn = true};
}

// The parse result is dereferenced unchecked, so the prefix must be valid text.
ForeignTunRoute Route(std::uint32_t index, const char* prefix) {
  return {.if_index = index, .destination = *IpPrefix::Parse(prefix)};
}

// Complete with index 0 means the destination was proved unreachable; that differs from an
// incomplete proof, where the path is unknown.
ForeignTunRouteProof Proof(Kind kind, std::uint32_t index, bool ipv6 = false) {
  return {.kind = kind, .if_index = index, .ipv6 = ipv6, .complete = true};
}

// Everything read: the base the cases add their findings to.
ForeignTunObservation Observed() {
  // Each of these flags matters: with only wfp_inspected or nrpt_inspected cleared, an otherwise
  // empty observation turns from inactive to owner-unknown.
  return {.wfp_inspected = true, .nrpt_inspected = true, .collected = true};
}

std::vector<std::string> Names(const std::vector<ForeignTunTakeoverKind>& kinds) {
  std::vector<std::string> out;
  for (ForeignTunTakeoverKind k : kinds) out.emplace_back(ForeignTunTakeoverKindName(k));
  return out;
}

struct Case {
  const char* name;
  ForeignTunObservation observation;
  ForeignTunCode code;
  // Expected in name order, not route order: half_default_ipv4_high comes before
  // half_default_ipv4_low although the low route is given first.
  std::vector<std::string> takeovers;
};

TEST(ForeignTunClassifyTest, FindingsAndTheirRank) {
  // Starts from a fresh Observed() on each call, so no finding leaks from one case into the next.
  auto with = [](auto change) {
    ForeignTunObservation o = Observed();
    change(o);
    return o;
  };
  ForeignTunInterface vswitch{
      .if_index = kForeign, .guid = kVswitch, .up = true, .known_owner = true, .is_virtual = true};
  const Case cases[] = {
      {"nothing foreign", Observed(), ForeignTunCode::kInactive, {}},
      {"a virtual switch with its own default route, destinations elsewhere",
       with([&](ForeignTunObservation& o) {
         o.interfaces = {vswitch};
         // A plain default route is no takeover while the destinations leave elsewhere; both
         // proofs here go through index 12.
         o.routes = {Route(kForeign, "0.0.0.0/0")};
         o.proofs = {Proof(Kind::kEndpoint, kPhysical), Proof(Kind::kDns, kPhysical)};
       }),
       ForeignTunCode::kPresent,
       {}},
      {"a down VPN adapter with routes is present",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard, false)};
         // On an up adapter these would be a half-default takeover and a subnet overlap. Because
         // the adapter is down, they only make it present.
         o.routes = {Route(kForeign, "0.0.0.0/1"), Route(kForeign, "192.168.0.0/16")};
       }),
       ForeignTunCode::kPresent,
       {}},
      {"half-default routes take over without any destination",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard)};
         // Two /1 routes together cover all of IPv4 and win over a /0 by longest prefix, so they
         // count as a takeover without any destination proof.
         o.routes = {Route(kForeign, "0.0.0.0/1"), Route(kForeign, "128.0.0.0/1")};
       }),
       ForeignTunCode::kRouteTakeover,
       {"half_default_ipv4_high", "half_default_ipv4_low"}},
      {"IPv6 half-default routes",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard)};
         o.routes = {Route(kForeign, "::/1"), Route(kForeign, "8000::/1")};
       }),
       ForeignTunCode::kRouteTakeover,
       {"half_default_ipv6_high", "half_default_ipv6_low"}},
      {"DNS through a foreign default route",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard)};
         o.routes = {Route(kForeign, "0.0.0.0/0")};
         // This proof turns the default route into a takeover: the DNS destination leaves through
         // index 40, so both the route and the destination are reported.
         o.proofs = {Proof(Kind::kDns, kForeign)};
       }),
       ForeignTunCode::kRouteTakeover,
       {"default_ipv4", "dns"}},
      {"an IPv6 destination does not use an IPv4 default route",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard)};
         o.routes = {Route(kForeign, "0.0.0.0/0")};
         // The proof is IPv6 and the route IPv4, so default_ipv4 is not reported. The destination
         // itself still goes through the foreign adapter, which is enough for control_plane.
         o.proofs = {Proof(Kind::kControlPlane, kForeign, true)};
       }),
       ForeignTunCode::kRouteTakeover,
       {"control_plane"}},
      {"a destination through a down foreign adapter captures nothing",
       with([](ForeignTunObservation& o) {
         // Down and without routes, the adapter leaves the code inactive; the down adapter with
         // routes above was present.
         o.interfaces = {Vpn(kForeign, kWireGuard, false)};
         o.proofs = {Proof(Kind::kNtp, kForeign)};
       }),
       ForeignTunCode::kInactive,
       {}},
      {"an unattributed up virtual adapter",
       with([](ForeignTunObservation& o) {
         // known_owner is not set here. The virtual switch above sets it and comes out as present
         // instead of owner-unknown.
         o.interfaces = {{.if_index = kForeign, .guid = kVswitch, .up = true, .is_virtual = true}};
       }),
       ForeignTunCode::kOwnerUnknown,
       {}},
      {"the product's own adapter is not looked at",
       with([](ForeignTunObservation& o) {
         // product_owned outweighs the vpn and virtual flags; without it, the half-default route
         // and the endpoint proof below would be takeovers.
         o.interfaces = {{.if_index = kForeign,
                          .guid = kWireGuard,
                          .up = true,
                          .product_owned = true,
                          .vpn = true,
                          .is_virtual = true}};
         o.routes = {Route(kForeign, "0.0.0.0/1")};
         o.proofs = {Proof(Kind::kEndpoint, kForeign)};
       }),
       ForeignTunCode::kInactive,
       {}},
      {"an adapter neither VPN nor virtual is not looked at",
       with([](ForeignTunObservation& o) {
         o.interfaces = {{.if_index = kForeign, .guid = kVswitch, .up = true}};
         o.routes = {Route(kForeign, "0.0.0.0/1")};
       }),
       ForeignTunCode::kInactive,
       {}},
      {"a route overlapping the hotspot subnet",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard)};
         o.routes = {Route(kForeign, "192.168.0.0/16"), Route(kForeign, "0.0.0.0/1")};
       }),
       ForeignTunCode::kSubnetOverlap,
       {"half_default_ipv4_low", "subnet_overlap"}},
      {"an unconditional block filter outranks everything",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard)};
         o.routes = {Route(kForeign, "192.168.137.128/25")};
         o.wfp_blocking = true;
         // An uninspected WFP alone gives owner-unknown; a block already found must still win over
         // that.
         o.wfp_inspected = false;
       }),
       ForeignTunCode::kWfpPolicy,
       {"subnet_overlap", "wfp_filter"}},
      {"an uncertain filter",
       with([](ForeignTunObservation& o) { o.wfp_uncertain = true; }),
       ForeignTunCode::kOwnerUnknown,
       {}},
      {"a catch-all NRPT rule alone",
       with([](ForeignTunObservation& o) { o.nrpt_catch_all = true; }),
       ForeignTunCode::kOwnerUnknown,
       {"nrpt_policy"}},
      {"an unreachable destination is proved and captures nothing",
       with([](ForeignTunObservation& o) { o.proofs = {Proof(Kind::kEndpoint, 0)}; }),
       ForeignTunCode::kInactive,
       {}},
      {"a destination whose path is unknown",
       with([](ForeignTunObservation& o) {
         // Same index 0 as the unreachable destination above, but incomplete, so the verdict is
         // unknown instead of inactive.
         o.proofs = {{.kind = Kind::kEndpoint, .if_index = 0, .complete = false}};
       }),
       ForeignTunCode::kOwnerUnknown,
       {}},
      {"a destination of no known kind through a foreign adapter",
       with([](ForeignTunObservation& o) {
         o.interfaces = {Vpn(kForeign, kWireGuard)};
         // A kind outside the enum has no takeover name to report, so the result falls back to
         // owner-unknown and is not ignored.
         o.proofs = {Proof(static_cast<Kind>(42), kForeign)};
       }),
       ForeignTunCode::kOwnerUnknown,
       {}},
      {"WFP not inspected",
       with([](ForeignTunObservation& o) { o.wfp_inspected = false; }),
       ForeignTunCode::kOwnerUnknown,
       {}},
      {"NRPT not inspected",
       with([](ForeignTunObservation& o) { o.nrpt_inspected = false; }),
       ForeignTunCode::kOwnerUnknown,
       {}},
      {"the zero observation", ForeignTunObservation{}, ForeignTunCode::kOwnerUnknown, {}},
  };
  for (const Case& c : cases) {
    ForeignTunReport r = ClassifyForeignTun(c.observation);
    // Comparing names instead of enum values makes a failure print readable text.
    EXPECT_EQ(ForeignTunCodeName(r.code), ForeignTunCodeName(c.code)) << c.name;
    EXPECT_EQ(Names(r.takeovers), c.takeovers) << c.name;
  }
}

TEST(ForeignTunClassifyTest, LevelGoesWithCode) {
  struct Pair {
    ForeignTunObservation observation;
    ForeignTunLevel level;
  };
  ForeignTunObservation present = Observed();
  present.interfaces = {Vpn(kForeign, kWireGuard)};
  // Copying present leaves a single half-default route as the difference between a tolerated
  // adapter and an interfering one.
  ForeignTunObservation takeover = present;
  takeover.routes = {Route(kForeign, "0.0.0.0/1")};
  const Pair pairs[] = {{Observed(), ForeignTunLevel::kInactive},
                        {present, ForeignTunLevel::kPresentNonInterfering},
                        {takeover, ForeignTunLevel::kConfirmedInterfering},
                        {ForeignTunObservation{}, ForeignTunLevel::kUnknown}};
  for (const Pair& p : pairs) {
    ForeignTunReport r = ClassifyForeignTun(p.observation);
    EXPECT_EQ(ForeignTunLevelName(r.level), ForeignTunLevelName(p.level));
    // Not knowing blocks startup just as a confirmed interference does; inactive and present let
    // it go on.
    EXPECT_EQ(r.BlocksStartup(), p.level == ForeignTunLevel::kConfirmedInterfering ||
                                     p.level == ForeignTunLevel::kUnknown);
  }
}

TEST(ForeignTunClassifyTest, TheZeroObservationCountsNothing) {
  ForeignTunReport r = ClassifyForeignTun(ForeignTunObservation{});
  ForeignTunReport want{.level = ForeignTunLevel::kUnknown,
                        .code = ForeignTunCode::kOwnerUnknown,
                        .owner_unknown = true};
  // Comparing the whole report also covers the fields not named in want, so a stray count or hash
  // would fail here.
  EXPECT_EQ(r, want);
}

TEST(ForeignTunClassifyTest, CountsFollowIdentitiesAndCountedRoutes) {
  ForeignTunObservation o = Observed();
  // Four entries make two adapters. Indexes 40 and 41 share a GUID and merge into one, which is up
  // because one of its entries is; index 50 is the second, down. The entry with index 0 is dropped
  // despite its valid GUID.
  o.interfaces = {
      Vpn(kForeign, kWireGuard, false),
      // The same adapter under its IPv6 index, up there.
      Vpn(kForeign + 1, "11111111-2222-3333-4444-555555555555", true),
      // No valid GUID: known by its index.
      Vpn(50, "not-a-guid", false),
      {.if_index = 0, .guid = kVswitch, .up = true, .vpn = true},
  };
  // Two of the four routes count: index 7 belongs to no listed interface, and the last route has
  // no destination.
  o.routes = {Route(kForeign, "10.8.0.0/24"),
              Route(50, "10.9.0.0/24"),
              Route(7, "0.0.0.0/1"),
              {.if_index = 50}};
  // All three are destinations, but only two are proved: the one through index 12 and the
  // unreachable one at index 0.
  o.proofs = {Proof(Kind::kEndpoint, kPhysical),
              Proof(Kind::kDns, 0),
              {.kind = Kind::kNtp, .complete = false}};
  o.wfp_provider_count = 2;
  o.wfp_filter_count = 5;
  o.nrpt_rule_count = 3;
  o.dns_count = 1;
  ForeignTunReport r = ClassifyForeignTun(o);
  EXPECT_EQ(r.interface_count, 2);
  EXPECT_EQ(r.up_count, 1);
  EXPECT_EQ(r.down_count, 1);
  EXPECT_EQ(r.route_count, 2);
  EXPECT_EQ(r.destination_count, 3);
  EXPECT_EQ(r.proved_count, 2);
  EXPECT_EQ(r.dns_count, 1);
  EXPECT_EQ(r.wfp_provider_count, 2);
  EXPECT_EQ(r.wfp_filter_count, 5);
  EXPECT_EQ(r.nrpt_rule_count, 3);
  // The adapter known only by its index is counted above but contributes no hash.
  EXPECT_EQ(r.guid_hashes, std::vector<std::string>{HashForeignTunGUID(kWireGuard)});
}

TEST(ForeignTunClassifyTest, SixteenSmallestHashesOfTwentyAdapters) {
  ForeignTunObservation o = Observed();
  std::vector<std::string> all;
  for (std::uint32_t i = 0; i < 20; ++i) {
    char guid[40];
    // Gives 36 characters plus the terminator, which fits in 40; i = 19 becomes
    // 00000013-0000-0000-0000-000000000000.
    std::snprintf(guid, sizeof guid, "%08x-0000-0000-0000-000000000000", i);
    o.interfaces.push_back(Vpn(100 + i, guid, false));
    all.push_back(HashForeignTunGUID(guid));
  }
  std::sort(all.begin(), all.end());
  all.resize(16);
  ForeignTunReport r = ClassifyForeignTun(o);
  // The limit of 16 applies to the hash list alone; the interface count stays at 20.
  EXPECT_EQ(r.interface_count, 20);
  EXPECT_EQ(r.guid_hashes, all);
}

TEST(ForeignTunClassifyTest, RoutePrefixClasses) {
  struct Row {
    const char* prefix;
    const char* kind;  // "none" for no class
  };
  const Row rows[] = {
      {"0.0.0.0/0", "default_ipv4"},
      {"::/0", "default_ipv6"},
      {"0.0.0.0/1", "half_default_ipv4_low"},
      {"127.255.0.0/1", "half_default_ipv4_low"},  // masked first
      {"128.0.0.0/1", "half_default_ipv4_high"},
      {"::/1", "half_default_ipv6_low"},
      {"8000::/1", "half_default_ipv6_high"},
      {"0.0.0.0/2", "none"},
      {"10.0.0.0/8", "none"},
      {"::ffff:0.0.0.0/96", "none"},
  };
  for (const Row& row : rows) {
    auto kind = ClassifyForeignRoutePrefix(*IpPrefix::Parse(row.prefix));
    EXPECT_EQ(kind ? ForeignTunTakeoverKindName(*kind) : "none", row.kind) << row.prefix;
  }
  // A default-constructed prefix has no class, so the result is empty.
  EXPECT_FALSE(ClassifyForeignRoutePrefix(IpPrefix()));
}

TEST(ForeignTunClassifyTest, HotspotSubnetOverlap) {
  struct Row {
    const char* prefix;
    bool overlaps;
  };
  const Row rows[] = {
      {"192.168.0.0/16", true},
      {"192.168.137.0/24", true},
      {"192.168.137.200/32", true},
      {"192.168.136.0/23", true},
      {"192.0.0.0/2", true},
      {"192.168.138.0/24", false},
      {"128.0.0.0/2", false},
      {"128.0.0.0/1", false},
      {"0.0.0.0/0", false},
      {"10.0.0.0/8", false},
      // Unmapped, a mapped address keeps its length.
      {"::ffff:192.168.0.0/16", true},
      {"::ffff:192.168.137.0/120", false},
      {"fd00::/8", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RouteOverlapsProductSubnet(*IpPrefix::Parse(row.prefix)), row.overlaps) << row.prefix;
  }
  EXPECT_FALSE(RouteOverlapsProductSubnet(IpPrefix()));
}

TEST(ForeignTunClassifyTest, DestinationsAreUnmappedFilteredDedupedAndSorted) {
  auto ip = [](const char* text) { return *IpAddress::Parse(text); };
  // Fourteen entries shrink to six: seven are unusable addresses or kinds, and one is a duplicate
  // after unmapping.
  const ForeignTunDestination in[] = {
      {ip("216.239.35.0"), Kind::kNtp},
      {ip("2001:db8::1"), Kind::kEndpoint},
      {ip("::ffff:203.0.113.7"), Kind::kEndpoint},
      {ip("203.0.113.7"), Kind::kEndpoint},  // the same once unmapped
      {ip("203.0.113.7"), Kind::kControlPlane},
      {ip("8.8.8.8"), Kind::kDns},
      {ip("127.0.0.1"), Kind::kDns},          // loopback
      {ip("fe80::1"), Kind::kDns},            // link-local
      {ip("224.0.0.1"), Kind::kDns},          // multicast
      {ip("0.0.0.0"), Kind::kDns},            // unspecified
      {ip("2001:db8::2%eth0"), Kind::kDns},   // zoned
      {ip("9.9.9.9"), static_cast<Kind>(7)},  // no such kind
      {IpAddress(), Kind::kDns},
      {ip("1.1.1.1"), Kind::kEndpoint},
  };
  const ForeignTunDestination want[] = {
      {ip("203.0.113.7"), Kind::kControlPlane}, {ip("8.8.8.8"), Kind::kDns},
      {ip("1.1.1.1"), Kind::kEndpoint},         {ip("203.0.113.7"), Kind::kEndpoint},
      {ip("2001:db8::1"), Kind::kEndpoint},     {ip("216.239.35.0"), Kind::kNtp},
  };
  EXPECT_EQ(NormalizeForeignTunDestinations(in),
            std::vector<ForeignTunDestination>(std::begin(want), std::end(want)));
}

TEST(ForeignTunClassifyTest, UniqueStringsBounded) {
  // Blanks and repeats go first, then the list is sorted, then cut: a, b, c becomes a, b. Cutting
  // before sorting would have kept c and a.
  EXPECT_EQ(UniqueStringsBounded({"c", "", "a", "c", "b"}, 2),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(UniqueStringsBounded({"", ""}, 16), std::vector<std::string>{});
}

}  // namespace
}  // namespace vx::winnet
