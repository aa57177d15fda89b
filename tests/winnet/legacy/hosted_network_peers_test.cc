// Authenticated peers of the hosted network and the client count, with
// its ARP fallback only when the peer list cannot be read.
#include "winnet/legacy/hosted_network_peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/arp_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::winnet {
namespace {

using win::sim::HostedPeerSpec;

// Runs the peer list and the client count against a simulated WLAN API, service and ARP table.
// SetUp plants two ARP clients, so a test whose peer list cannot be read expects the table's 2,
// while an idle network expects 0. TearDown then checks that no WLAN handle or memory block is
// left, which covers the failure paths as well.
class HostedNetworkPeersTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
    // Two clients the ARP table knows, so a fallback shows.
    ASSERT_TRUE(win::sim::AddArpEntry(
        {.index = 30, .physical = {2, 1, 1, 1, 1, 1}, .address = "192.168.137.10"}));
    ASSERT_TRUE(win::sim::AddArpEntry(
        {.index = 30, .physical = {2, 1, 1, 1, 1, 2}, .address = "192.168.137.11"}));
  }
  void TearDown() override {
    EXPECT_EQ(win::sim::OpenWlanHandles(), 0);
    EXPECT_EQ(win::sim::OutstandingWlanMemory(), 0);
  }
};

// Six peers go in and two come out. The zero address, the group address (lowest bit of its first
// byte set), the peer without authentication and the repeated address drop out, and the upper-case
// address is returned in lower case.
TEST_F(HostedNetworkPeersTest, OnlyAuthenticatedUnicastPeersAreListedOnce) {
  ASSERT_TRUE(win::sim::SetHostedNetwork({.state = win::wlan_hosted_network_active,
                                          .peers = {{.mac = "0a:1b:2c:3d:4e:5f"},
                                                    {.mac = "00:00:00:00:00:00"},
                                                    {.mac = "01:00:5e:00:00:01"},
                                                    {.mac = "aa:bb:cc:dd:ee:01", .auth_state = 0},
                                                    {.mac = "A4:B1:C2:D3:E4:F5"},
                                                    {.mac = "0a:1b:2c:3d:4e:5f"}}}));
  HostedPeers peers = AuthenticatedHotspotPeers();
  EXPECT_TRUE(peers.ok);
  EXPECT_EQ(peers.macs, (std::vector<std::string>{"0a:1b:2c:3d:4e:5f", "a4:b1:c2:d3:e4:f5"}));
  EXPECT_EQ(CountClients("192.168.137."), 2);
}

TEST_F(HostedNetworkPeersTest, AnIdleHostedNetworkHasNoClientsWithoutReadingArp) {
  win::sim::InjectFault(
      {.function = "GetIpNetTable", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  HostedPeers peers = AuthenticatedHotspotPeers();
  // An empty list that was read successfully is an answer, and ok is what tells it from a failure
  // that calls for the ARP table.
  EXPECT_TRUE(peers.ok);
  EXPECT_TRUE(peers.macs.empty());
  EXPECT_EQ(CountClients("192.168.137."), 0);
}

TEST_F(HostedNetworkPeersTest, UnreadablePeersFallBackToArp) {
  std::vector<HostedPeerSpec> many;
  // One more than the 64 peers accepted further down.
  for (int i = 0; i < 65; ++i) {
    // Seventeen characters of address and the terminating zero.
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", i);
    many.push_back({.mac = mac});
  }
  ASSERT_TRUE(
      win::sim::SetHostedNetwork({.state = win::wlan_hosted_network_active, .peers = many}));
  // With 65 peers the whole list is refused, not cut short, so the count below is the 2 from ARP.
  EXPECT_FALSE(AuthenticatedHotspotPeers().ok);
  EXPECT_EQ(CountClients("192.168.137."), 2);

  many.resize(64);
  ASSERT_TRUE(
      win::sim::SetHostedNetwork({.state = win::wlan_hosted_network_active, .peers = many}));
  EXPECT_EQ(AuthenticatedHotspotPeers().macs.size(), 64u);

  // With the service stopped, the 64 peers just read are out of reach and the count falls back
  // again.
  ASSERT_TRUE(win::sim::SetService({.name = "WlanSvc"}));
  EXPECT_FALSE(AuthenticatedHotspotPeers().ok);
  EXPECT_EQ(CountClients("192.168.137."), 2);
}

TEST_F(HostedNetworkPeersTest, AQueryFailureFallsBackAndArpFailuresCountNone) {
  win::sim::InjectFault(
      {.function = "WlanHostedNetworkQueryStatus", .error = win::ERROR_GEN_FAILURE, .count = -1});
  EXPECT_FALSE(AuthenticatedHotspotPeers().ok);
  EXPECT_EQ(CountClients("192.168.137."), 2);
  // Now both sources fail. The count has no way to report an error, so it gives 0.
  win::sim::InjectFault({.function = "GetIpNetTable", .error = win::ERROR_NO_DATA, .count = -1});
  EXPECT_EQ(CountClients("192.168.137."), 0);
}

TEST_F(HostedNetworkPeersTest, ArpCountsDistinctUnicastClientsUnderThePrefix) {
  // A new machine leaves the two clients from SetUp behind, so the rows below are the whole ARP
  // table.
  vx::testing::ScopedSimMachine machine;
  // The stopped service forces the count onto the ARP path.
  ASSERT_TRUE(win::sim::SetService({.name = "WlanSvc"}));
  struct Row {
    std::vector<std::uint8_t> mac;
    const char* address;
  } rows[] = {
      {{2, 0, 0, 0, 0, 1}, "192.168.137.1"},      // the gateway
      {{2, 0, 0, 0, 0, 2}, "192.168.137.255"},    // broadcast
      {{1, 0, 0x5e, 0, 0, 1}, "192.168.137.50"},  // group MAC
      {{2, 0, 0, 0, 0, 3}, "192.168.137.101"},
      {{2, 0, 0, 0, 0, 3}, "192.168.137.101"},
      {{}, "192.168.137.102"},              // no physical address
      {{2, 0, 0, 0, 0, 4}, "192.168.1.7"},  // another subnet
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(win::sim::AddArpEntry({.index = 30, .physical = r.mac, .address = r.address}));
  }
  EXPECT_EQ(CountClients("192.168.137."), 1);
}

TEST(ArpTableCountTest, ATableShorterThanItClaimsCountsNone) {
  // Room for the four-byte row count and one 24-byte row, 28 bytes in all, where two rows would
  // need 52.
  std::vector<std::uint8_t> table(4 + 24, 0);
  table[0] = 2;  // claims two rows, holds one
  EXPECT_EQ(CountArpTableClients(table, "192.168.137."), 0);
  // Three bytes cannot hold even the row count.
  EXPECT_EQ(CountArpTableClients(std::vector<std::uint8_t>(3, 0), "192.168.137."), 0);
}

}  // namespace
}  // namespace vx::winnet
