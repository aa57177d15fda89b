// VPN and virtualisation drivers told apart by the names their adapters
// and driver entries carry.
#include "winnet/underlay/network_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {
namespace {

// Joins an adapter's names with its driver entry's fields into one lower-cased text and searches
// that text for VPN and virtual-adapter markers. NetworkIdentityText builds the text, and
// NetworkIdentityHasMarker and NetworkInterfaceIsVirtual then decide from it alone. The driver
// description comes before service, component id, provider and PnP instance, and the guid is left
// out.
TEST(NetworkIdentityTextTest, JoinsEveryPartInOrderLowerCased) {
  NetworkClassMetadata m{.guid = "{x}",
                         .service = "Svc",
                         .component_id = "Comp",
                         .provider = "Prov",
                         .description = "Driver",
                         .pnp_instance = "PCI\\X"};
  EXPECT_EQ(NetworkIdentityText("Wi-Fi", "Intel AX201", &m),
            "wi-fi intel ax201 driver svc comp prov pci\\x");
  // Without an entry the empty parts still stand between single spaces.
  EXPECT_EQ(NetworkIdentityText("Wi-Fi", "Intel", nullptr), "wi-fi intel     ");
  // Lower-casing must reach beyond ASCII. The seven parts always give six separators, so an empty
  // description and no entry leave six spaces after the name.
  EXPECT_EQ(NetworkIdentityText("ÉTHERNET", "", nullptr), "éthernet      ");
}

// The two flags are independent answers: each VPN row below also expects virtual, but a
// hypervisor's adapter is virtual without being a VPN.
struct MarkerCase {
  const char* friendly_name;
  const char* description;
  const char* provider;
  bool vpn;
  bool is_virtual;
};

class NetworkIdentityMarkerTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(NetworkIdentityMarkerTest, FindsMarkersInAnyPartAndCase) {
  const MarkerCase& c = GetParam();
  // The other entry fields stay empty, so a marker can come only from the three texts in the case.
  NetworkClassMetadata m{.provider = c.provider};
  const std::string text = NetworkIdentityText(c.friendly_name, c.description, &m);
  EXPECT_EQ(NetworkIdentityHasMarker(text, VpnIdentityMarkers()), c.vpn) << text;
  EXPECT_EQ(NetworkInterfaceIsVirtual(text), c.is_virtual) << text;
}

// In the AcmeVPN row the provider is followed by an empty PnP instance, so the text ends in
// "acmevpn " with its separating space. That boundary is what "novpnic" lacks.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkIdentityMarkerTest,
    ::testing::Values(
        MarkerCase{"Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", "Intel", false, false},
        MarkerCase{"Ethernet", "Realtek PCIe GbE Family Controller", "Realtek", false, false},
        MarkerCase{"vEthernet (Default Switch)", "HYPER-V Virtual Ethernet Adapter", "Microsoft",
                   false, true},
        MarkerCase{"Ethernet 3", "VMware Virtual Ethernet Adapter for VMnet8", "VMware", false,
                   true},
        MarkerCase{"wg0", "WireGuard Tunnel", "WireGuard LLC", true, true},
        MarkerCase{"vudud", "Wintun Userspace Tunnel", "", true, true},
        MarkerCase{"Office VPN", "Generic adapter", "", true, true},
        MarkerCase{"Ethernet", "Corp-VPN adapter", "", true, true},
        // "vpn" inside a word is no marker; a part boundary makes one.
        MarkerCase{"Ethernet", "Novpnic Controller", "Acme", false, false},
        MarkerCase{"Ethernet", "Adapter", "AcmeVPN", true, true},
        MarkerCase{"Local Area Connection", "TAP-Windows Adapter V9", "TAP-Windows Provider V9",
                   true, true},
        MarkerCase{"Tailscale", "Tailscale Tunnel", "", true, true},
        MarkerCase{"Ethernet 2", "Cisco Secure Client Virtual Miniport Adapter", "Cisco", true,
                   true},
        MarkerCase{"Ethernet", "Red Hat VirtIO Ethernet Adapter", "QEMU", false, true}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(NetworkIdentityMarkerTest, ListsHoldTheKnownDrivers) {
  // The sizes are pinned, so adding or dropping a marker has to be repeated here.
  EXPECT_EQ(VpnIdentityMarkers().size(), 28u);
  EXPECT_EQ(VirtualIdentityMarkers().size(), 8u);
  // This text skips NetworkIdentityText and is still in capitals, so the search itself must ignore
  // case.
  EXPECT_TRUE(NetworkIdentityHasMarker("MULLVAD", VpnIdentityMarkers()));
  EXPECT_TRUE(NetworkIdentityHasMarker("Parallels Ethernet", VirtualIdentityMarkers()));
  EXPECT_FALSE(NetworkIdentityHasMarker("", VpnIdentityMarkers()));
}

}  // namespace
}  // namespace vx::winnet
