// A physical adapter is proven by its driver's physical bit, or by a PnP
// instance on a hardware bus together with a MAC address; marks and kinds
// that rule hardware out come first.
#include "winnet/underlay/interface_hardware.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vx::winnet {
namespace {

// Calls the hardware rule directly on plain structures, with no simulated machine. Each case
// changes one baseline adapter that passes, a Wi-Fi adapter with a MAC address and a PCI instance,
// and states the verdict expected afterwards. The changes cover the two ways to prove hardware,
// the marks and kinds that overrule both, and a missing class entry.
struct HardwareCase {
  const char* name;
  std::function<void(win::IP_ADAPTER_ADDRESSES&, NetworkClassMetadata&, NetworkInterfaceEvidence&)>
      change;
  bool hardware;
  // True unless a case says otherwise; only the last case turns it off, to stand for an adapter
  // without a class entry.
  bool with_metadata = true;
};

class InterfaceHardwareTest : public ::testing::TestWithParam<HardwareCase> {};

// Each case starts from a Wi-Fi adapter with a MAC address, a PCI instance
// and no physical bit.
TEST_P(InterfaceHardwareTest, ProvesOnlyRealAdapters) {
  const HardwareCase& c = GetParam();
  win::IP_ADAPTER_ADDRESSES adapter;
  adapter.PhysicalAddress = {0xa4, 0x6b, 0xb6, 0x11, 0x22, 0x33};
  NetworkClassMetadata metadata{.pnp_instance = "PCI\\VEN_8086&DEV_A0F0\\3&11583659&0&A3"};
  NetworkInterfaceEvidence evidence{.kind = std::string(kInterfaceKindWifi)};
  // An empty function means the baseline is tested as it is; calling it would throw.
  if (c.change) c.change(adapter, metadata, evidence);
  // The metadata is passed by pointer so that null can mean no class entry was found. The rule
  // must then answer false, even for a MAC address on a Wi-Fi adapter.
  EXPECT_EQ(NetworkInterfaceIsHardware(adapter, c.with_metadata ? &metadata : nullptr, evidence),
            c.hardware);
}

using A = win::IP_ADAPTER_ADDRESSES;
using M = NetworkClassMetadata;
using E = NetworkInterfaceEvidence;

// Two rows fix how the bus name is matched. Blanks and lower case in "  acpi\x\0 " are accepted,
// while "PCIE" is refused although it begins with PCI, because the name must end at a backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceHardwareTest,
    ::testing::Values(
        HardwareCase{"pci_with_mac", nullptr, true},
        HardwareCase{"usb", [](A&, M& m, E&) { m.pnp_instance = "USB\\VID_0BDA&PID_8812\\1"; },
                     true},
        HardwareCase{"acpi_lower_case_padded",
                     [](A&, M& m, E&) { m.pnp_instance = "  acpi\\x\\0 "; }, true},
        HardwareCase{"bluetooth", [](A&, M& m, E&) { m.pnp_instance = "BTH\\MS_BTHPAN\\7"; }, true},
        HardwareCase{"root_enumerated", [](A&, M& m, E&) { m.pnp_instance = "ROOT\\NET\\0000"; },
                     false},
        HardwareCase{"bus_name_without_backslash", [](A&, M& m, E&) { m.pnp_instance = "PCIE"; },
                     false},
        HardwareCase{"pci_without_mac", [](A& a, M&, E&) { a.PhysicalAddress.clear(); }, false},
        HardwareCase{"physical_bit_alone",
                     [](A& a, M& m, E&) {
                       // Together with the ROOT instance this removes the proof by bus and MAC
                       // address, so only the physical bit is left to decide.
                       a.PhysicalAddress.clear();
                       m.pnp_instance = "ROOT\\NET\\0000";
                       // 0x84 is 0x80 plus 0x4, so the physical bit is set next to another one.
                       // The rule must test that bit and not compare the whole value.
                       m.characteristics = 0x84;
                     },
                     true},
        HardwareCase{"virtual_bit_only",
                     [](A&, M& m, E&) {
                       m.pnp_instance = "ROOT\\NET\\0000";
                       // Characteristics that are not zero but lack 0x4 prove nothing, and the
                       // ROOT instance does not help either.
                       m.characteristics = 0x1;
                     },
                     false},
        HardwareCase{"ethernet", [](A&, M&, E& e) { e.kind = std::string(kInterfaceKindEthernet); },
                     true},
        HardwareCase{"unknown_kind_even_physical",
                     [](A&, M& m, E& e) {
                       e.kind = std::string(kInterfaceKindUnknown);
                       // The bit would be proof enough for a Wi-Fi or Ethernet adapter, so the
                       // refusal shows that the kind is decided first.
                       m.characteristics = 0x4;
                     },
                     false},
        HardwareCase{"marked_virtual",
                     [](A&, M& m, E& e) {
                       e.is_virtual = true;
                       // Set along with the mark, so that the mark has to overrule the strongest
                       // proof. The VPN and loopback rows test their marks against the baseline's
                       // bus and MAC address instead.
                       m.characteristics = 0x4;
                     },
                     false},
        HardwareCase{"marked_vpn", [](A&, M&, E& e) { e.vpn = true; }, false},
        HardwareCase{"marked_loopback", [](A&, M&, E& e) { e.loopback = true; }, false},
        HardwareCase{"no_class_entry", nullptr, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::winnet
