// Interface evidence from a laptop with Wi-Fi, Ethernet and a WireGuard
// tunnel: identities proven against the machine, marks from the names, the
// class entries behind the hardware rule, and the bounded read of a list
// that keeps changing.
#include <gtest/gtest.h>

#include <thread>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/underlay/network_class_metadata.h"
#include "winnet/underlay/network_evidence.h"
#include "winnet/underlay/underlay_evidence_builders.h"

namespace vx::winnet {
namespace {

using testing::Ip;
using testing::Net;
using testing::WireGuardSpec;

// Collects interface evidence from a simulated laptop and compares it with what the simulator says
// it created. Each test first shapes the machine by adding adapters, injecting faults or changing
// the list between calls, then runs one collection and reads the map by interface index. The order
// matters, since a collection sees only what was set up before it, apart from the tests that
// change the list while it is read. This index belongs to the tunnel, beside Wi-Fi at 12, Ethernet
// at 7 and loopback at 1.
constexpr std::uint32_t kVpn = 20;

class InterfaceEvidenceTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    laptop_ = win::sim::MakeLaptop();
    vpn_ = win::sim::AddAdapter(WireGuardSpec(kVpn));
  }

  // Reports a failed collection without ending the test, since the ASSERT macros cannot be used in
  // a function that returns a value. The caller then gets an empty map, which is why tests check
  // contains before reading an entry.
  InterfaceEvidenceMap Collect(const Context& ctx = Context()) {
    auto map = CollectNetworkInterfaceEvidence(ctx);
    EXPECT_TRUE(map.ok()) << map.error().text();
    return map.ok() ? *map : InterfaceEvidenceMap{};
  }

  // Keeps the identities the simulator handed out, so LUID and GUID are compared with the machine
  // and not with constants.
  win::sim::Laptop laptop_;
  win::sim::AdapterIdentity vpn_;
};

// Checks one adapter in full, then Ethernet for what differs. Ethernet has no gateway and is still
// proven hardware, so a missing gateway must not count against an adapter.
TEST_F(InterfaceEvidenceTest, WifiAdapterIsProvenHardwareWithItsAddresses) {
  InterfaceEvidenceMap map = Collect();
  ASSERT_TRUE(map.contains(12));
  const NetworkInterfaceEvidence& wifi = map.at(12);
  EXPECT_EQ(wifi.if_index, 12u);
  EXPECT_EQ(wifi.luid, laptop_.wifi.luid.Value);
  EXPECT_EQ(wifi.guid, laptop_.wifi.adapter_name);
  EXPECT_EQ(wifi.kind, kInterfaceKindWifi);
  EXPECT_TRUE(wifi.up);
  EXPECT_TRUE(wifi.identity_closed);
  EXPECT_TRUE(wifi.hardware);
  EXPECT_FALSE(wifi.is_virtual);
  EXPECT_FALSE(wifi.vpn);
  EXPECT_FALSE(wifi.loopback);
  EXPECT_GT(wifi.metric_v4, 0u);
  EXPECT_EQ(wifi.gateways, (std::vector<IpAddress>{Ip("192.168.1.1")}));
  // Addresses appear as the networks they lie in, with the host bits cleared, and IPv4 and IPv6
  // share one list.
  EXPECT_EQ(wifi.unicast, (std::vector<IpPrefix>{Net("192.168.1.0/24"), Net("fe80::/64")}));
  EXPECT_EQ(wifi.dns, (std::vector<IpAddress>{Ip("192.168.1.1")}));
  EXPECT_EQ(wifi.friendly_name, "Wi-Fi");
  EXPECT_EQ(wifi.description, "Intel(R) Wi-Fi 6 AX201 160MHz");
  EXPECT_EQ(wifi.service_name, "Netwtw10");
  EXPECT_EQ(wifi.component_id, "pci\\ven_8086&dev_a0f0&subsys_00748086");
  EXPECT_EQ(wifi.provider, "Intel");
  EXPECT_EQ(wifi.pnp_instance, "PCI\\VEN_8086&DEV_A0F0&SUBSYS_00748086&REV_20\\3&11583659&0&A3");

  ASSERT_TRUE(map.contains(7));
  const NetworkInterfaceEvidence& ethernet = map.at(7);
  EXPECT_EQ(ethernet.kind, kInterfaceKindEthernet);
  EXPECT_TRUE(ethernet.hardware);
  EXPECT_TRUE(ethernet.identity_closed);
  EXPECT_TRUE(ethernet.gateways.empty());
  EXPECT_EQ(ethernet.unicast, (std::vector<IpPrefix>{Net("10.0.0.0/24")}));
}

// The tunnel's identity closes like that of a real adapter, so a proven identity alone must not
// make an interface hardware.
TEST_F(InterfaceEvidenceTest, TunnelAndLoopbackAreMarkedAndNeverHardware) {
  InterfaceEvidenceMap map = Collect();
  ASSERT_TRUE(map.contains(kVpn));
  const NetworkInterfaceEvidence& vpn = map.at(kVpn);
  EXPECT_TRUE(vpn.vpn);
  EXPECT_TRUE(vpn.is_virtual);
  EXPECT_FALSE(vpn.hardware);
  EXPECT_EQ(vpn.kind, kInterfaceKindUnknown);
  EXPECT_TRUE(vpn.identity_closed);

  ASSERT_TRUE(map.contains(1));
  const NetworkInterfaceEvidence& loopback = map.at(1);
  EXPECT_TRUE(loopback.loopback);
  EXPECT_FALSE(loopback.hardware);
  EXPECT_EQ(loopback.kind, kInterfaceKindUnknown);
  // Wi-Fi, Ethernet, the tunnel and loopback, with nothing listed twice or added.
  EXPECT_EQ(map.size(), 4u);
}

TEST_F(InterfaceEvidenceTest, VirtualSwitchIsMarkedWhateverItsDriverClaims) {
  // The characteristics value 0x4 is the physical bit, which would prove hardware for an unmarked
  // adapter. The virtual mark from the names must win over it.
  win::sim::AddAdapter({.friendly_name = "vEthernet (Default Switch)",
                        .description = "Hyper-V Virtual Ethernet Adapter",
                        .index = 31,
                        .characteristics = 0x4});
  const InterfaceEvidenceMap map = Collect();
  ASSERT_TRUE(map.contains(31));
  const NetworkInterfaceEvidence& e = map.at(31);
  EXPECT_TRUE(e.is_virtual);
  EXPECT_FALSE(e.vpn);
  EXPECT_FALSE(e.hardware);
}

// One adapter setup with the expected verdict. Bus, MAC address and class entry vary separately,
// so each can be shown to be needed.
struct HardwareCase {
  const char* name;
  const char* pnp_instance;
  const char* mac;
  bool class_entry;
  bool hardware;
};

// Takes the parameter through WithParamInterface because the machine fixture is already the test
// base; TestWithParam would bring in a second one.
class InterfaceHardwareOnMachineTest : public vx::testing::SimMachineTest,
                                       public ::testing::WithParamInterface<HardwareCase> {};

// A Wi-Fi adapter whose driver does not set the physical bit.
TEST_P(InterfaceHardwareOnMachineTest, ProvesHardwareFromTheClassEntry) {
  const HardwareCase& c = GetParam();
  win::sim::AdapterSpec wifi = win::sim::WifiAdapterSpec();
  wifi.index = 12;
  wifi.physical_address = c.mac;
  wifi.class_entry = c.class_entry;
  wifi.pnp_instance_id = c.pnp_instance;
  // Without the physical bit, only the bus and the MAC address can prove the adapter, which is the
  // rule under test.
  wifi.characteristics = 0;
  win::sim::AddAdapter(wifi);
  auto map = CollectNetworkInterfaceEvidence(Context());
  ASSERT_TRUE(map.ok()) << map.error().text();
  ASSERT_TRUE(map->contains(12));
  EXPECT_EQ(map->at(12).hardware, c.hardware);
  // The service name is read from the class entry, so it is empty without one even though the
  // adapter itself is listed.
  EXPECT_EQ(map->at(12).service_name, c.class_entry ? "Netwtw10" : "");
}

// Only the first case passes. Each of the others takes away one condition: a hardware bus, a MAC
// address, or the class entry that would supply the instance. Case names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceHardwareOnMachineTest,
    ::testing::Values(
        HardwareCase{"pci_with_mac", "PCI\\VEN_8086&DEV_A0F0\\3&1", "a4-6b-b6-11-22-33", true,
                     true},
        HardwareCase{"root_with_mac", "ROOT\\NET\\0000", "a4-6b-b6-11-22-33", true, false},
        HardwareCase{"pci_without_mac", "PCI\\VEN_8086&DEV_A0F0\\3&1", "", true, false},
        HardwareCase{"no_class_entry", "PCI\\VEN_8086&DEV_A0F0\\3&1", "a4-6b-b6-11-22-33", false,
                     false}),
    [](const auto& p) { return std::string(p.param.name); });

// Losing the class key costs the proof, not the list: all four interfaces remain, and even Wi-Fi
// is no longer called hardware. Without the class entries an adapter must count as unproven.
TEST_F(InterfaceEvidenceTest, UnreadableClassKeyLeavesEveryInterfaceUnproven) {
  win::sim::InjectFault({.function = "RegOpenKeyExW",
                         .argument = "HKEY_LOCAL_MACHINE\\" + std::string(kNetworkAdapterClassKey),
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = -1});
  InterfaceEvidenceMap map = Collect();
  EXPECT_EQ(map.size(), 4u);
  for (const auto& [index, e] : map) {
    EXPECT_FALSE(e.hardware) << index;
    EXPECT_EQ(e.pnp_instance, "") << index;
  }
  EXPECT_TRUE(map.at(kVpn).vpn);  // the adapter's own names still tell
}

class InterfaceEvidenceWithoutIndexesTest : public vx::testing::SimMachineTest {};

// Nothing listed with an IP index: an unreadable class key is then the
// only thing to tell, and it is told.
TEST_F(InterfaceEvidenceWithoutIndexesTest, EmptyListGivesTheClassKeyFailure) {
  // This fixture adds no laptop, so removing loopback leaves the machine without an interface.
  ASSERT_EQ(win::sim::RemoveAdapter(1), 0u) << win::sim::NetworkStateText();  // the loopback
  // Bound to neither IPv4 nor IPv6, this adapter is listed but has no index to enter the map
  // under.
  win::sim::AddAdapter({.friendly_name = "unbound", .index = 41, .ipv4 = false, .ipv6 = false});
  // An empty map is a success as long as the class key could be read. The same machine is
  // collected again below with the key refused, and only then is the result an error.
  auto empty = CollectNetworkInterfaceEvidence(Context());
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_TRUE(empty->empty());

  win::sim::InjectFault({.function = "RegOpenKeyExW",
                         .argument = "HKEY_LOCAL_MACHINE\\" + std::string(kNetworkAdapterClassKey),
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = -1});
  auto failed = CollectNetworkInterfaceEvidence(Context());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(FindWin32(failed.error()), win::ERROR_ACCESS_DENIED);
}

// An identity is closed only if the conversions lead back to the same interface. The fault is
// bound to the Wi-Fi's LUID, so Ethernet shows that one open identity does not affect the others.
TEST_F(InterfaceEvidenceTest, IdentityThatDoesNotConvertBackIsOpen) {
  win::sim::InjectFault({.function = "ConvertInterfaceLuidToGuid",
                         .argument = std::to_string(laptop_.wifi.luid.Value),
                         .error = win::ERROR_INVALID_PARAMETER,
                         .count = -1});
  InterfaceEvidenceMap map = Collect();
  EXPECT_FALSE(map.at(12).identity_closed);
  EXPECT_TRUE(map.at(7).identity_closed);
}

TEST_F(InterfaceEvidenceTest, IndexTakenByAnotherInterfaceIsOpen) {
  // A second adapter reporting the Wi-Fi's index: the index names the
  // first one, so the later entry cannot prove its identity.
  win::sim::AddAdapter({.friendly_name = "Ethernet 2", .index = 12});
  InterfaceEvidenceMap map = Collect();
  // The map has one slot for each index, so the later adapter has replaced the Wi-Fi there.
  EXPECT_EQ(map.at(12).friendly_name, "Ethernet 2");
  EXPECT_FALSE(map.at(12).identity_closed);
}

// One adapter for each way into the map: an IPv6 index alone is enough, no index at all keeps an
// adapter out, and being hidden does not.
TEST_F(InterfaceEvidenceTest, IpIndexesGiveEntriesAndHiddenAdaptersAreListed) {
  win::sim::AddAdapter({.friendly_name = "v6 only", .index = 40, .ipv4 = false});
  win::sim::AddAdapter({.friendly_name = "unbound", .index = 41, .ipv4 = false, .ipv6 = false});
  win::sim::AddAdapter({.friendly_name = "hidden", .index = 42, .hidden = true});
  InterfaceEvidenceMap map = Collect();
  ASSERT_TRUE(map.contains(40));
  EXPECT_EQ(map.at(40).if_index, 40u);
  EXPECT_FALSE(map.contains(41));
  EXPECT_TRUE(map.contains(42));
}

// The first call measures the list, then an adapter arrives and the buffer is too small for the
// first fetch. Another arrival spoils the second fetch in the same way. The third finds the list
// unchanged and must return both late adapters.
TEST_F(InterfaceEvidenceTest, ListGrowingTwiceIsReadOnTheThirdFetch) {
  win::sim::AddAdapterAfterCalls({.friendly_name = "late 1", .index = 50}, 1);
  win::sim::AddAdapterAfterCalls({.friendly_name = "late 2", .index = 51}, 2);
  InterfaceEvidenceMap map = Collect();
  EXPECT_TRUE(map.contains(50));
  EXPECT_TRUE(map.contains(51));
}

TEST_F(InterfaceEvidenceTest, ListGrowingThreeTimesInARowGivesUp) {
  for (int n = 1; n <= 3; ++n) {
    // The loop variable sets both the call to wait for and the index, so adapters 51, 52 and 53
    // arrive after calls 1, 2 and 3 and each fetch finds a longer list than it has room for.
    win::sim::AddAdapterAfterCalls({.friendly_name = "late", .index = 50u + n}, n);
  }
  auto map = CollectNetworkInterfaceEvidence(Context());
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error().text(), "adapter inventory changed during bounded retries");
}

// Both steps use the same system function, so the "(size)" in the error text is what tells a
// failed measurement from a failed fetch.
TEST_F(InterfaceEvidenceTest, FailedSizingAndFetchCallsSayWhichCallFailed) {
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY});
  auto sizing = CollectNetworkInterfaceEvidence(Context());
  ASSERT_FALSE(sizing.ok());
  EXPECT_TRUE(sizing.error().text().starts_with("GetAdaptersAddresses(size): "))
      << sizing.error().text();
  EXPECT_EQ(FindWin32(sizing.error()), win::ERROR_NOT_ENOUGH_MEMORY);

  // The sizing call goes through; the fetch after it fails.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = 0});
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_GEN_FAILURE});
  auto fetch = CollectNetworkInterfaceEvidence(Context());
  ASSERT_FALSE(fetch.ok());
  EXPECT_TRUE(fetch.error().text().starts_with("GetAdaptersAddresses: ")) << fetch.error().text();
  EXPECT_EQ(FindWin32(fetch.error()), win::ERROR_GEN_FAILURE);
}

// The context has ended before the call, so even a healthy machine must give the cancellation and
// not a map.
TEST_F(InterfaceEvidenceTest, EndedContextStopsTheCollection) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto map = CollectNetworkInterfaceEvidence(ctx);
  ASSERT_FALSE(map.ok());
  EXPECT_TRUE(Is(map.error(), ContextCanceled()));
}

// Holds the collector inside its first list call, cancels, then lets the call finish. The
// cancellation falls after any check made on entry, so the collector has to look at the context
// again once the call returns.
TEST_F(InterfaceEvidenceTest, ContextEndingDuringTheListReadStopsBeforeTheFetch) {
  auto [ctx, cancel] = WithCancel(Context());
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .hold = true});
  // Starts as a success, so the error expected at the end can only have come from the collector.
  Result<InterfaceEvidenceMap> got = InterfaceEvidenceMap{};
  // The thread gets its own copy of the context; the result is written by reference and must not
  // be read before the join.
  std::thread collector([&, c = ctx] { got = CollectNetworkInterfaceEvidence(c); });
  // Stored and asserted only after the join: an ASSERT that returned here would destroy a running
  // thread object and end the whole program.
  const bool held = win::sim::WaitForHeldCalls("GetAdaptersAddresses", 1, std::chrono::seconds(20));
  cancel();
  win::sim::ReleaseHeldCalls("GetAdaptersAddresses");
  collector.join();
  ASSERT_TRUE(held);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ContextCanceled()));
}

}  // namespace
}  // namespace vx::winnet
