// The candidate pool: its fixed order on the worked LANs, its refusals, the
// cap of 16, and over many prefixes a walk that meets every host once and a
// pool that stops within two rounds of its limit.
#include "wifi/gateway/candidate_pool.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace vx::wifi {
namespace {

// Checks a pool built by walking host offsets from a computed start, adding each to the network's
// base and passing over the PC and the router until the limit is met. Fixed lists pin the order, a
// table pins the refusal texts, and random LANs compare the pool with one rebuilt here from the
// same walk. The last test covers the filter that drops occupied addresses. The Ip helper
// dereferences the parse result unchecked, so give it only text that parses.
IpAddress Ip(std::string_view text) { return *IpAddress::Parse(text); }

// A refused pool is recorded as a test failure and comes back as an empty list, so the caller's
// comparison still runs.
std::vector<std::string> Pool(std::string_view local, std::string_view gateway, int prefix,
                              int limit = 16) {
  auto pool = GatewayCandidatePool(Ip(local), Ip(gateway), prefix, limit);
  EXPECT_TRUE(pool.ok()) << pool.error().text();
  return pool.ok() ? Ipv4Texts(*pool) : std::vector<std::string>{};
}

TEST(GatewayCandidatePoolTest, GivesTheFixedOrderOfTheWorkedNetworks) {
  // The /24 has 254 hosts and this order moves on by 121, wrapping past 254: 212 + 121 = 333, less
  // 254 is 79, then 200, then 321 - 254 = 67. As 121 and 254 share no factor, such a walk meets
  // every host before it repeats.
  EXPECT_EQ(
      Pool("192.168.1.36", "192.168.1.1", 24),
      (std::vector<std::string>{"192.168.1.212", "192.168.1.79", "192.168.1.200", "192.168.1.67",
                                "192.168.1.188", "192.168.1.55", "192.168.1.176", "192.168.1.43",
                                "192.168.1.164", "192.168.1.31", "192.168.1.152", "192.168.1.19",
                                "192.168.1.140", "192.168.1.7", "192.168.1.128", "192.168.1.249"}));
  // Six hosts, walked as 4, 5, 6, 1, 2, 3; the router at 1 and the PC at 2 drop out, which leaves
  // four addresses although the limit is 16.
  EXPECT_EQ(Pool("192.168.1.2", "192.168.1.1", 29),
            (std::vector<std::string>{"192.168.1.4", "192.168.1.5", "192.168.1.6", "192.168.1.3"}));
  // Mapped forms are the same addresses.
  EXPECT_EQ(Pool("::ffff:192.168.1.2", "::ffff:192.168.1.1", 29),
            Pool("192.168.1.2", "192.168.1.1", 29));
}

TEST(GatewayCandidatePoolTest, RefusesWhatItCannotServe) {
  struct Case {
    const char* local;
    const char* gateway;
    int prefix;
    int limit;
    std::string text;
  };
  const Case cases[] = {
      {"192.168.1.1", "192.168.1.2", 30, 16, "gateway candidate addresses exhausted"},
      {"192.168.1.1", "192.168.1.0", 31, 16, "unsupported IPv4 prefix length /31"},
      {"192.168.1.1", "192.168.1.1", 32, 16, "unsupported IPv4 prefix length /32"},
      {"192.168.1.1", "192.168.1.2", 0, 16, "unsupported IPv4 prefix length /0"},
      {"10.1.2.3", "10.1.2.1", 7, 16, "IPv4 prefix is not entirely private"},
      {"8.8.8.20", "8.8.8.1", 24, 16, "IPv4 prefix is not entirely private"},
      {"192.168.1.20", "192.168.2.1", 24, 16, "default gateway is outside the local prefix"},
      {"fe80::1", "192.168.1.1", 24, 16, "gateway candidate pool requires IPv4"},
      {"192.168.1.20", "2001:db8::1", 24, 16, "gateway candidate pool requires IPv4"},
      {"192.168.1.20", "192.168.1.1", 24, 0, "candidate limit must be positive"},
      {"192.168.1.20", "192.168.1.1", 24, -3, "candidate limit must be positive"},
  };
  for (const Case& c : cases) {
    auto pool = GatewayCandidatePool(Ip(c.local), Ip(c.gateway), c.prefix, c.limit);
    ASSERT_FALSE(pool.ok()) << c.local << "/" << c.prefix;
    EXPECT_EQ(pool.error().text(), c.text) << c.local << "/" << c.prefix;
  }
  // The exhausted pool is the package's one error value.
  auto exhausted = GatewayCandidatePool(Ip("192.168.1.1"), Ip("192.168.1.2"), 30, 16);
  EXPECT_TRUE(Is(exhausted.error(), GatewayCandidatesExhausted()));
}

TEST(GatewayCandidatePoolTest, NeverGivesMoreThanSixteen) {
  EXPECT_EQ(Pool("10.20.30.40", "10.20.30.1", 16, 40).size(), 16u);
  EXPECT_EQ(Pool("192.168.1.36", "192.168.1.1", 24, 5).size(), 5u);
}

// Random LANs of every supported length: the walk's host count rounds meet
// each offset once, and the pool is the walk's first addresses that are
// neither the PC nor the router, found within limit + 2 rounds.
TEST(GatewayCandidatePoolTest, WalksEveryHostOnceAndStopsWithinTwoRoundsOfItsLimit) {
  // The seed is fixed and mt19937 gives the same sequence everywhere, so a failing LAN comes up
  // again on the next run.
  std::mt19937 random(20240611);
  const std::uint32_t privates[][2] = {{0x0A000000, 8}, {0xAC100000, 12}, {0xC0A80000, 16}};
  for (int prefix = 8; prefix <= 30; ++prefix) {
    for (int trial = 0; trial < 6; ++trial) {
      const auto& range = privates[trial % 3];
      if (prefix < static_cast<int>(range[1])) continue;
      // For a /24 the mask is 255 and hosts is 254: offsets 1 to 254, without the network and
      // broadcast addresses.
      const std::uint32_t host_mask = (std::uint32_t{1} << (32 - prefix)) - 1;
      const std::uint32_t base = (range[0] | (random() & ~(~0u << (32 - range[1])))) & ~host_mask;
      const std::uint32_t hosts = host_mask - 1;
      const std::uint32_t local = base + 1 + random() % hosts;
      // The router may fall on the same address as the PC, in which case only one host is left
      // out.
      const std::uint32_t gateway = base + 1 + random() % hosts;
      SCOPED_TRACE(Ipv4FromUint32(local).ToString() + " via " + Ipv4FromUint32(gateway).ToString() +
                   "/" + std::to_string(prefix));

      auto walk = GatewayHostWalkFor(Ipv4FromUint32(local), Ipv4FromUint32(gateway), prefix);
      ASSERT_TRUE(walk.ok()) << walk.error().text();
      ASSERT_EQ(walk->hosts, hosts);
      // The full walk is checked from /16 (65534 hosts) to /30; a /8 would need over 16 million
      // rounds and flags.
      if (hosts <= (1u << 16)) {
        std::vector<bool> seen(hosts + 1, false);
        std::uint32_t offset = walk->first;
        for (std::uint32_t round = 0; round < hosts; ++round) {
          ASSERT_GE(offset, 1u);
          ASSERT_LE(offset, hosts);
          // No repeat in as many rounds as there are hosts, with each offset in range, means that
          // every host was met.
          ASSERT_FALSE(seen[offset]) << "offset " << offset << " twice";
          seen[offset] = true;
          offset = walk->Next(offset);
        }
      }

      for (int limit : {1, 4, 16, 40}) {
        auto pool =
            GatewayCandidatePool(Ipv4FromUint32(local), Ipv4FromUint32(gateway), prefix, limit);
        if (!pool.ok()) {
          EXPECT_TRUE(Is(pool.error(), GatewayCandidatesExhausted()));
          // Only a /30 can run out, when the PC and the router hold its two hosts. If they share
          // one address, the other is still offered.
          EXPECT_LE(hosts, 2u);
          continue;
        }
        // This is an upper bound. On a /29 with limit 16 it is 6, yet only 4 or 5 hosts are free,
        // so the loop below ends on its round count.
        const std::size_t wanted = std::min<std::size_t>(std::min(limit, 16), hosts);
        std::vector<std::uint32_t> expected;
        std::uint32_t offset = walk->first;
        std::uint32_t rounds = 0;
        while (expected.size() < wanted && rounds < hosts) {
          const std::uint32_t a = base + offset;
          if (a != local && a != gateway) expected.push_back(a);
          offset = walk->Next(offset);
          ++rounds;
        }
        // At most two rounds yield nothing, one for the PC and one for the router, so a limit of
        // 16 needs no more than 18.
        EXPECT_LE(rounds, static_cast<std::uint32_t>(std::min(limit, 16)) + 2);
        std::vector<std::uint32_t> got;
        for (const IpAddress& a : *pool) got.push_back(Ipv4Uint32(a));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(std::set<std::uint32_t>(got.begin(), got.end()).size(), got.size());
      }
    }
  }
}

TEST(GatewayCandidatePoolTest, ReadsAddressesMostSignificantByteFirst) {
  EXPECT_EQ(Ipv4Uint32(Ip("192.168.1.36")), 0xC0A80124u);
  EXPECT_EQ(Ipv4Uint32(Ip("::ffff:10.0.0.1")), 0x0A000001u);
  EXPECT_EQ(Ipv4Uint32(Ip("2001:db8::1")), 0u);
  EXPECT_EQ(Ipv4FromUint32(0xC0A80124u), Ip("192.168.1.36"));
}

TEST(RemoveOccupiedGatewayCandidatesTest, KeepsTheSilentOnesInTheirOrder) {
  const std::vector<IpAddress> candidates = {Ip("192.168.1.212"), Ip("192.168.1.79"),
                                             Ip("::ffff:192.168.1.200"), Ip("192.168.1.67")};
  // Matching is by address, not by text: the mapped .79 removes the plain one, and the plain .200
  // removes the mapped one. Text that is no address is passed over.
  EXPECT_EQ(Ipv4Texts(RemoveOccupiedGatewayCandidates(
                candidates, {"::ffff:192.168.1.79", "not an address", "192.168.1.200"})),
            (std::vector<std::string>{"192.168.1.212", "192.168.1.67"}));
  EXPECT_EQ(RemoveOccupiedGatewayCandidates(candidates, {}).size(), 4u);
  EXPECT_TRUE(RemoveOccupiedGatewayCandidates(
                  candidates, {"192.168.1.212", "192.168.1.79", "192.168.1.200", "192.168.1.67"})
                  .empty());
}

}  // namespace
}  // namespace vx::wifi
