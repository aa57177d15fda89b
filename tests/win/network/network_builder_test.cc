// The machine builders: what the laptop looks like, the class key entries
// adapters get, and one network for every process.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/registry.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"

namespace vx::win {
namespace {

// Adapters get numbered subkeys below this key, and the tests append "\\0000" or "\\0001" to reach
// them.
constexpr const char* kClass =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{4d36e972-e325-11ce-bfc1-08002be10318}";

// The parent has to build the laptop first, since the route needs interface 12. The exit code is 0
// when the route was created, 2 when it was there already and 1 for another failure.
// ERROR_OBJECT_ALREADY_EXISTS is 5010, which would arrive as 146 if it were returned directly.
VX_TEST_CHILD(add_pin_route) {
  MIB_IPFORWARD_ROW2 row;
  InitializeIpForwardEntry(&row);
  row.InterfaceIndex = 12;
  row.DestinationPrefix.Prefix.si_family = AF_INET;
  row.DestinationPrefix.Prefix.sin_addr = {203, 0, 113, 7};
  row.DestinationPrefix.PrefixLength = 32;
  row.NextHop.si_family = AF_INET;
  row.NextHop.sin_addr = {192, 168, 1, 1};
  DWORD rc = CreateIpForwardEntry2(row);
  // Exit codes keep 8 bits.
  return rc == 0 ? 0 : rc == ERROR_OBJECT_ALREADY_EXISTS ? 2 : 1;
}

using NetworkBuilderTest = vx::testing::SimMachineTest;

TEST_F(NetworkBuilderTest, TheLaptop) {
  sim::Laptop laptop = sim::MakeLaptop();
  EXPECT_EQ(laptop.wifi.index, 12u);
  EXPECT_EQ(laptop.ethernet.index, 7u);
  // A GUID in text form has 36 characters, and the two braces make 38.
  EXPECT_EQ(laptop.wifi.adapter_name.size(), 38u);
  MIB_IF_ROW2 wifi;
  wifi.InterfaceIndex = 12;
  ASSERT_EQ(GetIfEntry2Ex(MibIfEntryNormal, &wifi), 0u);
  EXPECT_EQ(wifi.Type, IF_TYPE_IEEE80211);
  SOCKADDR_INET far;
  far.si_family = AF_INET;
  far.sin_addr = {1, 1, 1, 1};
  EXPECT_EQ(GetBestInterfaceEx(far).value, 12u) << sim::NetworkStateText();
}

TEST_F(NetworkBuilderTest, AdaptersGetAndLoseTheirClassEntry) {
  // The spec is kept so that the expected device id below comes from the same source as the
  // adapter's.
  sim::AdapterSpec traits = sim::WifiAdapterSpec();
  sim::AdapterIdentity wifi = sim::AddAdapter(traits);
  // The second adapter asks for no class entry, so subkey 0001 must stay absent even though two
  // adapters exist.
  sim::AddAdapter({.friendly_name = "no driver entry", .class_entry = false});
  EXPECT_EQ(sim::RegistryValueOf(std::string(kClass) + "\\0000", "NetCfgInstanceId"),
            RegValue::Sz(wifi.adapter_name));
  EXPECT_EQ(sim::RegistryValueOf(std::string(kClass) + "\\0000", "Characteristics"),
            RegValue::Dword(0x4));
  EXPECT_EQ(sim::RegistryValueOf(std::string(kClass) + "\\0000", "PnPInstanceID"),
            RegValue::Sz(traits.pnp_instance_id));
  EXPECT_FALSE(sim::RegistryValueOf(std::string(kClass) + "\\0001", "NetCfgInstanceId"));
  ASSERT_EQ(sim::RemoveAdapter(wifi.index), 0u);
  EXPECT_FALSE(sim::RegistryValueOf(std::string(kClass) + "\\0000", "NetCfgInstanceId"));
}

TEST_F(NetworkBuilderTest, AnAdapterThatChangesItsIndexKeepsItsIdentity) {
  sim::Laptop laptop = sim::MakeLaptop();
  ASSERT_EQ(sim::SetAdapterIndex(12, 15), 0u);
  // The LUID taken before the change still finds the adapter, now under index 15.
  auto index = ConvertInterfaceLuidToIndex(laptop.wifi.luid);
  EXPECT_EQ(index.value, 15u);
  SOCKADDR_INET far;
  far.si_family = AF_INET;
  far.sin_addr = {1, 1, 1, 1};
  // Its routes follow it.
  EXPECT_EQ(GetBestInterfaceEx(far).value, 15u);
  EXPECT_EQ(sim::SetAdapterIndex(99, 3), ERROR_NOT_FOUND);
}

TEST_F(NetworkBuilderTest, EveryProcessSeesOneNetwork) {
  sim::MakeLaptop();
  // The child adds the route to the network this process built, and the lookup below then has to
  // see it here.
  ASSERT_EQ(vx::testing::RunChild("add_pin_route"), 0);
  SOCKADDR_INET endpoint;
  endpoint.si_family = AF_INET;
  endpoint.sin_addr = {203, 0, 113, 7};
  // No interface and no source address are given, so the routes alone decide. The child's /32 is
  // more specific than the default /0 and wins.
  auto best = GetBestRoute2(nullptr, 0, nullptr, endpoint, 0);
  ASSERT_EQ(best.error, 0u);
  EXPECT_EQ(best.value.BestRoute.DestinationPrefix.PrefixLength, 32);
  // A second child finds the first one's route, although that process has ended.
  EXPECT_EQ(vx::testing::RunChild("add_pin_route"), 2);
}

}  // namespace
}  // namespace vx::win
