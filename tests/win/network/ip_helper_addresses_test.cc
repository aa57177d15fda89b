// Unicast addresses: created Tentative, Preferred after detection, and
// carrying their subnet and host routes with them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

// SetUp gives this index to the one adapter the fixture adds. Index 99, used in WindowsErrors,
// belongs to no adapter.
constexpr NET_IFINDEX kHotspot = 21;

// Builds the row that both create and delete take. The initializer has to run first, because it
// overwrites fields with defaults and would wipe values set earlier. DadState is left at
// IpDadStateInvalid, so creation goes through detection unless a test sets Preferred itself.
MIB_UNICASTIPADDRESS_ROW V4Row(NET_IFINDEX index, std::array<std::uint8_t, 4> address,
                               std::uint8_t prefix) {
  MIB_UNICASTIPADDRESS_ROW row;
  InitializeUnicastIpAddressEntry(&row);
  row.InterfaceIndex = index;
  row.Address.si_family = AF_INET;
  row.Address.sin_addr = address;
  row.OnLinkPrefixLength = prefix;
  return row;
}

// Returns the addresses of the first adapter with this index. A failed query, an unknown index and
// an adapter without addresses all give an empty list, so callers check the size or use at(),
// which throws instead of reading past the end.
std::vector<IP_ADAPTER_UNICAST_ADDRESS> AddressesOf(NET_IFINDEX index) {
  ULONG size = 0;
  std::vector<IP_ADAPTER_ADDRESSES> list;
  // The order matters: the sizing call has to fail with ERROR_BUFFER_OVERFLOW and fill in size
  // before the second call can fetch the list.
  if (GetAdaptersAddresses(AF_INET, 0, nullptr, &size) != ERROR_BUFFER_OVERFLOW ||
      GetAdaptersAddresses(AF_INET, 0, &list, &size) != 0) {
    return {};
  }
  for (const auto& a : list) {
    if (a.IfIndex == index) return a.UnicastAddresses;
  }
  return {};
}

// "destination/length" of every IPv4 route on the interface.
std::vector<std::string> RoutesOn(NET_IFINDEX index) {
  auto table = GetIpForwardTable2(AF_INET);
  std::vector<std::string> out;
  // A failed read and an interface without routes look the same to the caller: both give an empty
  // list.
  if (!table.ok()) return out;
  for (const auto& r : table.value->Table) {
    if (r.InterfaceIndex != index) continue;
    const auto& a = r.DestinationPrefix.Prefix.sin_addr;
    out.push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                  "." + std::to_string(a[3]) + "/" +
                  std::to_string(r.DestinationPrefix.PrefixLength));
  }
  return out;
}

class AddressesTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    sim::AddAdapter({.friendly_name = "hotspot", .index = kHotspot, .hardware = false});
  }
};

TEST_F(AddressesTest, InitializeGivesWindowsDefaults) {
  MIB_UNICASTIPADDRESS_ROW row;
  // Set to something other than the default beforehand, so the last check proves that the
  // initializer overwrites the field.
  row.DadState = IpDadStatePreferred;
  InitializeUnicastIpAddressEntry(&row);
  EXPECT_EQ(row.PrefixOrigin, IpPrefixOriginUnchanged);
  EXPECT_EQ(row.SuffixOrigin, IpSuffixOriginUnchanged);
  EXPECT_EQ(row.ValidLifetime, NL_INFINITE_LIFETIME);
  EXPECT_EQ(row.PreferredLifetime, NL_INFINITE_LIFETIME);
  // 0xFF is longer than an IPv4 prefix (32) or an IPv6 one (128) can be, so it cannot be mistaken
  // for a real length.
  EXPECT_EQ(row.OnLinkPrefixLength, 0xFF);
  EXPECT_EQ(row.DadState, IpDadStateInvalid);
}

TEST_F(AddressesTest, ANewAddressIsTentativeThenPreferred) {
  // A full minute keeps the address Tentative while the next checks run, however slow the machine
  // is.
  sim::SetDadDelay(std::chrono::minutes(1));
  ASSERT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 1}, 24)), 0u);
  auto now = AddressesOf(kHotspot);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].DadState, IpDadStateTentative);
  EXPECT_EQ(now[0].PrefixOrigin, IpPrefixOriginManual);  // "unchanged" on a new one
  // The new delay applies to a detection already under way. With the original minute, the
  // five-second deadline below would expire first.
  sim::SetDadDelay(std::chrono::milliseconds(30));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The loop ends when the state changes or the deadline passes; the check after it decides which
  // one it was.
  while (AddressesOf(kHotspot).at(0).DadState == IpDadStateTentative &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(AddressesOf(kHotspot).at(0).DadState, IpDadStatePreferred);

  // Asking for Preferred skips detection.
  MIB_UNICASTIPADDRESS_ROW quick = V4Row(kHotspot, {10, 9, 8, 7}, 8);
  quick.DadState = IpDadStatePreferred;
  ASSERT_EQ(CreateUnicastIpAddressEntry(quick), 0u);
  EXPECT_EQ(AddressesOf(kHotspot).at(1).DadState, IpDadStatePreferred);
}

TEST_F(AddressesTest, AFinishedDetectionOutlastsALongerDelay) {
  sim::SetDadDelay(std::chrono::milliseconds(0));
  ASSERT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 1}, 24)), 0u);
  ASSERT_EQ(AddressesOf(kHotspot).at(0).DadState, IpDadStatePreferred);
  // Raising the delay must not reopen a finished detection. If the state were worked out again
  // from the current delay, the first address would fall back to Tentative.
  sim::SetDadDelay(std::chrono::minutes(1));
  ASSERT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 2}, 24)), 0u);
  auto now = AddressesOf(kHotspot);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].DadState, IpDadStatePreferred);
  EXPECT_EQ(now[1].DadState, IpDadStateTentative);
}

TEST_F(AddressesTest, AnAddressBringsItsRoutesAndTakesThemAway) {
  ASSERT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 1}, 24)), 0u);
  EXPECT_THAT(RoutesOn(kHotspot),
              ::testing::UnorderedElementsAre("192.168.137.0/24", "192.168.137.1/32",
                                              "192.168.137.255/32"));
  // A second address of the subnet shares its route.
  ASSERT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 2}, 24)), 0u);
  // Only the /32 of the deleted address goes. The subnet and broadcast routes stay for as long as
  // another address, here .2, still needs them.
  ASSERT_EQ(DeleteUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 1}, 24)), 0u);
  EXPECT_THAT(RoutesOn(kHotspot),
              ::testing::UnorderedElementsAre("192.168.137.0/24", "192.168.137.2/32",
                                              "192.168.137.255/32"));
  ASSERT_EQ(DeleteUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 2}, 24)), 0u);
  EXPECT_TRUE(RoutesOn(kHotspot).empty());
}

TEST_F(AddressesTest, WindowsErrors) {
  ASSERT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 1}, 24)), 0u);
  // The same address with another prefix length still collides, so the length does not make it a
  // different address.
  EXPECT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 1}, 16)),
            ERROR_OBJECT_ALREADY_EXISTS);
  EXPECT_EQ(CreateUnicastIpAddressEntry(V4Row(99, {192, 168, 137, 1}, 24)), ERROR_NOT_FOUND);
  // An IPv4 prefix has at most 32 bits, so 33 is the first length out of range.
  EXPECT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 9}, 33)),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {0, 0, 0, 0}, 24)),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateUnicastIpAddressEntry(V4Row(kHotspot, {224, 0, 0, 1}, 24)),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteUnicastIpAddressEntry(V4Row(kHotspot, {192, 168, 137, 5}, 24)), ERROR_NOT_FOUND);
  EXPECT_EQ(DeleteUnicastIpAddressEntry(V4Row(99, {192, 168, 137, 1}, 24)), ERROR_NOT_FOUND);
  // This row skips the helper, so no address family is set. A valid interface index alone is not
  // enough.
  MIB_UNICASTIPADDRESS_ROW no_family;
  no_family.InterfaceIndex = kHotspot;
  EXPECT_EQ(CreateUnicastIpAddressEntry(no_family), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::win
