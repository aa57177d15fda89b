// The Wi-Fi inventory counts every adapter of type 71, whatever its state,
// and the interface kind reads the type, then the medium.
#include "winnet/wifi_hardware.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::winnet {
namespace {

using WiFiHardwareTest = vx::testing::SimMachineTest;

// Four adapters of the type are present by the end: the laptop's own, one that is down, one that
// is virtual, and one without IPv4.
TEST_F(WiFiHardwareTest, CountsEveryType71AdapterAndListsTheirIndexes) {
  win::sim::Laptop laptop = win::sim::MakeLaptop();
  win::sim::AdapterSpec down = win::sim::WifiAdapterSpec();
  down.friendly_name = "Wi-Fi 2";
  down.oper_status = win::IfOperStatusDown;
  win::sim::AdapterIdentity down_id = win::sim::AddAdapter(down);
  win::sim::AdapterSpec virtual_wifi = win::sim::WifiAdapterSpec();
  virtual_wifi.friendly_name = "Local Area Connection* 2";
  virtual_wifi.description = "Microsoft Wi-Fi Direct Virtual Adapter";
  virtual_wifi.hardware = false;
  win::sim::AdapterIdentity virtual_id = win::sim::AddAdapter(virtual_wifi);
  win::sim::AdapterSpec no_ipv4 = win::sim::WifiAdapterSpec();
  no_ipv4.friendly_name = "Wi-Fi 3";
  // This adapter is counted but adds no index to the list, so the count and the length of the list
  // may differ: 4 against 3 here.
  no_ipv4.ipv4 = false;
  win::sim::AddAdapter(no_ipv4);

  auto inventory = InspectPhysicalWiFiHardware();
  ASSERT_TRUE(inventory.ok()) << inventory.error().text();
  EXPECT_EQ(inventory->count, 4);
  // The order matters as well: the indexes are expected in the order in which the adapters were
  // added.
  EXPECT_EQ(inventory->interface_indexes,
            (std::vector<std::uint32_t>{laptop.wifi.index, down_id.index, virtual_id.index}));
}

TEST_F(WiFiHardwareTest, AMachineWithoutWiFiCountsNone) {
  win::sim::AddAdapter({});
  auto inventory = InspectPhysicalWiFiHardware();
  ASSERT_TRUE(inventory.ok());
  // Equality with a default inventory covers both parts: a count of 0 and an empty index list.
  EXPECT_EQ(*inventory, WiFiHardwareInventory{});
}

TEST_F(WiFiHardwareTest, ListingFailures) {
  win::sim::MakeLaptop();
  // The adapter list is fetched in two calls, the first only to learn the size. The fault hits
  // that first call, which is why the message carries the (size) mark.
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(InspectPhysicalWiFiHardware().error().text(),
            "GetAdaptersAddresses(size): Not enough memory resources are available to process "
            "this command.");
  // A size of zero: nothing to walk.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_BUFFER_OVERFLOW});
  // A buffer overflow is the normal reply to the size call, so the fault is not taken as an error.
  // The laptop does have Wi-Fi; the count is 0 only because the size that came back was zero.
  auto empty = InspectPhysicalWiFiHardware();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->count, 0);
  // A list that grows between the two calls is not retried.
  win::sim::AddAdapterAfterCalls(win::sim::WifiAdapterSpec(), 1);
  // The buffer was sized before the extra adapter appeared, so the second call finds it too small.
  // Here the same overflow code is a real failure.
  auto grown = InspectPhysicalWiFiHardware();
  ASSERT_FALSE(grown.ok());
  // The odd wording is the system's own message for the overflow code and has nothing to do with
  // files.
  EXPECT_EQ(grown.error().text(), "GetAdaptersAddresses: The file name is too long.");
  EXPECT_TRUE(IsWin32(grown.error(), win::ERROR_BUFFER_OVERFLOW));
}

TEST_F(WiFiHardwareTest, InterfaceKinds) {
  struct Case {
    const char* what;
    win::ULONG if_type;
    win::NDIS_PHYSICAL_MEDIUM medium;
    const char* kind;
  };
  // The medium matters when the type settles nothing: a PROP_VIRTUAL adapter is wifi with a native
  // 802.11 medium and ethernet with an 802.3 one. If neither is recognised, the kind is other,
  // which is a result and not an error.
  const Case cases[] = {
      {"Wi-Fi", win::IF_TYPE_IEEE80211, win::NdisPhysicalMediumUnspecified, "wifi"},
      {"wireless LAN medium", win::IF_TYPE_OTHER, win::NdisPhysicalMediumWirelessLan, "wifi"},
      {"native 802.11 medium", win::IF_TYPE_PROP_VIRTUAL, win::NdisPhysicalMediumNative802_11,
       "wifi"},
      {"Ethernet", win::IF_TYPE_ETHERNET_CSMACD, win::NdisPhysicalMediumUnspecified, "ethernet"},
      {"802.3 medium, another type", win::IF_TYPE_PROP_VIRTUAL, win::NdisPhysicalMedium802_3,
       "ethernet"},
      {"mobile broadband", win::IF_TYPE_WWANPP, win::NdisPhysicalMediumWirelessWan, "other"},
      {"tunnel", win::IF_TYPE_TUNNEL, win::NdisPhysicalMediumUnspecified, "other"},
  };
  for (const Case& c : cases) {
    // Adapters pile up on the one machine as the loop runs, so each is looked up by the index it
    // was given.
    win::sim::AdapterIdentity id = win::sim::AddAdapter(
        {.friendly_name = c.what, .if_type = c.if_type, .physical_medium = c.medium});
    auto kind = InspectInterfaceKind(id.index);
    ASSERT_TRUE(kind.ok()) << c.what << ": " << kind.error().text();
    EXPECT_EQ(*kind, c.kind) << c.what;
  }
}

TEST_F(WiFiHardwareTest, InterfaceKindFailures) {
  // Zero is refused with the function's own message and not a Windows error, unlike the unknown
  // index below.
  EXPECT_EQ(InspectInterfaceKind(0).error().text(), "interface index is zero");
  auto missing = InspectInterfaceKind(4242);
  ASSERT_FALSE(missing.ok());
  // The system's text comes back alone, with no step name in front, and the code can still be
  // found in it.
  EXPECT_EQ(missing.error().text(), "The system cannot find the file specified.");
  EXPECT_TRUE(IsWin32(missing.error(), win::ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace vx::winnet
