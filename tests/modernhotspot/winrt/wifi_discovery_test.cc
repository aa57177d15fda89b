// The Wi-Fi adapter: access first (a denial lists nothing and is no
// error), then the adapters with a network adapter, the first kept.
#include "modernhotspot/winrt/wifi_discovery.h"

#include <gtest/gtest.h>

#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/mta_runner.h"
#include "platform_fixture.h"
#include "tethering_machine.h"

namespace vx::modernhotspot::winrt {
namespace {

// Plain values copied out of the discovery result, so that the tests hold no WinRT object once the
// MTA run is over.
struct Found {
  int count = 0;
  std::int32_t access = 0;
  std::string chosen;
  Error err;
};

Found Discover(std::optional<win::GUID> wanted) {
  return RunMTA<Found>(
             Context::Background(),
             [&](const Context& ctx) -> MtaResult<Found> {
               ExactWiFiAdapter w = FindExactWiFiAdapter(ctx, Timing{}, wanted, nullptr);
               // The GUID is turned into text while still inside the MTA run. Without a network
               // adapter nothing was chosen, and the text stays empty.
               std::string chosen = w.chosen.network ? WindowsGUIDText(w.chosen.guid) : "";
               return {{w.match_count, w.access, chosen, w.err}, {}};
             },
             std::nullopt)
      .value;
}

using WiFiDiscoveryTest = testing::PlatformTest;

TEST_F(WiFiDiscoveryTest, ADeniedAccessListsNothing) {
  testing::MakeTetheringMachine();
  ASSERT_TRUE(win::sim::SetWiFiAccess(win::WiFiAccessStatus_DeniedByUser));
  Found f = Discover(std::nullopt);
  EXPECT_TRUE(f.err.ok()) << f.err.text();
  // 2 is the WinRT value for "denied by user"; 1, seen in the tests below, is "allowed".
  EXPECT_EQ(f.access, 2);
  EXPECT_EQ(f.count, 0);
}

TEST_F(WiFiDiscoveryTest, WithoutAWantedGuidEveryAdapterCountsAndTheFirstIsKept) {
  auto m = testing::MakeTetheringMachine();
  win::sim::AdapterSpec second = win::sim::WifiAdapterSpec();
  second.friendly_name = "Wi-Fi 2";
  win::sim::AdapterIdentity usb = win::sim::AddAdapter(second);
  Found any = Discover(std::nullopt);
  EXPECT_EQ(any.count, 2);
  EXPECT_EQ(any.access, 1);
  // The chosen GUID is in the Windows spelling and the simulator's is not, so it is brought to the
  // canonical form before the two are compared.
  EXPECT_EQ(CanonicalGUIDText(any.chosen), m.laptop.wifi.guid);

  // Two adapters are present, but with a wanted GUID only the matching one counts. It is the
  // second in the list, so being first gives no advantage here.
  Found wanted = Discover(*NormalizeGUID(usb.guid));
  EXPECT_EQ(wanted.count, 1);
  EXPECT_EQ(CanonicalGUIDText(wanted.chosen), usb.guid);
}

TEST_F(WiFiDiscoveryTest, AnAdapterWithoutANetworkAdapterIsNotCounted) {
  auto m = testing::MakeTetheringMachine();
  ASSERT_TRUE(win::sim::ListWiFiAdapterWithoutNetworkAdapter(m.laptop.wifi.guid));
  Found f = Discover(std::nullopt);
  EXPECT_TRUE(f.err.ok());
  EXPECT_EQ(f.count, 0);
}

TEST_F(WiFiDiscoveryTest, AFailureInTheWalkDropsWhatWasChosen) {
  testing::MakeTetheringMachine();
  // The fault hits the read of the first list element, after access was granted. So access keeps
  // its 1, while count and chosen GUID are empty. E_FAIL is the 0x80004005 in the error text.
  win::sim::InjectFault({.function = "WiFiAdapters.GetAt",
                         .argument = "0",
                         .error = static_cast<win::DWORD>(win::E_FAIL)});
  Found f = Discover(std::nullopt);
  EXPECT_EQ(f.err.text(), "winrt WiFiAdapters.GetAt: hresult_failure (HRESULT=0x80004005)");
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.access, 1);
  EXPECT_EQ(f.chosen, "");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
