// The IPv4 addresses of one interface: read, created, deleted.
#include "winnet/ipv4/ipv4_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/bypass/bypass_addressing.h"

namespace vx::winnet {
namespace {

using Bytes4 = std::array<std::uint8_t, 4>;

class Ipv4AddressesTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    // The hosted network's virtual adapter, with what Windows left on it.
    hotspot_ =
        win::sim::AddAdapter({.friendly_name = "本地连接* 2",
                              .description = "Microsoft Hosted Network Virtual Adapter",
                              .index = 21,
                              .hardware = false,
                              .addresses = {{.address = "169.254.10.20",
                                             .prefix_length = 16,
                                             .dad_state = win::IpDadStateTentative,
                                             .prefix_origin = win::IpPrefixOriginWellKnown,
                                             .suffix_origin = win::IpSuffixOriginLinkLayerAddress},
                                            {.address = "fe80::1", .prefix_length = 64},
                                            {.address = "192.168.137.1", .prefix_length = 24}}});
  }

  // ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
  // and the list is checked again before it is dereferenced. A failed read thus gives an empty
  // list but still fails the test.
  std::vector<NativeBypassIPv4Address> Read(std::uint32_t index) {
    auto list = ReadBypassIPv4AddressesNative(Context(), index);
    EXPECT_TRUE(list.ok()) << list.error().text();
    return list.ok() ? *list : std::vector<NativeBypassIPv4Address>{};
  }

  win::sim::AdapterIdentity hotspot_;
};

TEST_F(Ipv4AddressesTest, KeepsTheIpv4AddressesInOrder) {
  std::vector<NativeBypassIPv4Address> list = Read(21);
  // The adapter holds three addresses; fe80::1 is left out, which moves the gateway from third
  // place to second.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Address.si_family, win::AF_INET);
  EXPECT_EQ(list[0].Address.sin_addr, (Bytes4{169, 254, 10, 20}));
  EXPECT_EQ(list[0].OnLinkPrefixLength, 16);
  EXPECT_EQ(list[0].DadState, win::IpDadStateTentative);
  EXPECT_EQ(list[0].PrefixOrigin, win::IpPrefixOriginWellKnown);
  EXPECT_EQ(list[0].SuffixOrigin, win::IpSuffixOriginLinkLayerAddress);
  EXPECT_EQ(list[0].InterfaceLuid, hotspot_.luid);
  EXPECT_EQ(list[0].InterfaceIndex, 21u);
  EXPECT_EQ(list[1].Address.sin_addr, kBypassGatewayAddress);
  EXPECT_EQ(list[1].OnLinkPrefixLength, 24);
  EXPECT_EQ(list[1].DadState, win::IpDadStatePreferred);
}

TEST_F(Ipv4AddressesTest, NoSuchIndexOrNoIpv4AddressIsAnEmptyList) {
  // An index no adapter has and an adapter without addresses look the same to the caller: neither
  // is an error.
  EXPECT_TRUE(Read(99).empty());
  win::sim::AddAdapter({.friendly_name = "bare", .index = 40});
  EXPECT_TRUE(Read(40).empty());
}

TEST_F(Ipv4AddressesTest, NoAdapterWithIpv4IsAnEmptyList) {
  // The nested machine stands in for the fixture's while it is in scope, so adapter 21 is out of
  // the way.
  vx::testing::ScopedSimMachine bare;
  ASSERT_EQ(win::sim::RemoveAdapter(1), 0u);  // not even the loopback
  // The adapter exists, but no interface on the machine has IPv4, so the whole list is empty and
  // not just the part for this index.
  win::sim::AddAdapter({.friendly_name = "v6", .index = 3, .ipv4 = false});
  EXPECT_TRUE(Read(3).empty());
}

TEST_F(Ipv4AddressesTest, NoDataAtEitherCallIsAnEmptyList) {
  // At the sizing call: a machine without a single interface.
  {
    vx::testing::ScopedSimMachine bare;
    ASSERT_EQ(win::sim::RemoveAdapter(1), 0u);
    EXPECT_TRUE(Read(1).empty());
  }
  // At the fetch: the list emptied after the sizing call.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = 0});
  // The fault with error 0 queued before this one takes up the sizing call without failing it, so
  // this one meets the fetch.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_NO_DATA});
  EXPECT_TRUE(Read(21).empty());
}

TEST_F(Ipv4AddressesTest, RetriesAListThatGrowsAtMostThreeTimes) {
  // The list outgrows the size just learned, so the first fetch falls short and a further try
  // succeeds. The late adapter is not index 21, so the count stays at two.
  win::sim::AddAdapterAfterCalls({.friendly_name = "late"}, 1);
  EXPECT_EQ(Read(21).size(), 2u);

  // Growing after the sizing call and after each of three fetches.
  for (int calls = 1; calls <= 3; ++calls) {
    // Every fetch is overtaken by one more adapter. Once the tries are used up the read gives an
    // error of its own, not a partial list or an endless loop.
    win::sim::AddAdapterAfterCalls({.friendly_name = "later"}, calls);
  }
  auto list = ReadBypassIPv4AddressesNative(Context(), 21);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), "adapter list changed during bounded retries");
}

TEST_F(Ipv4AddressesTest, ADoneContextEndsTheRead) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto list = ReadBypassIPv4AddressesNative(ctx, 21);
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(Is(list.error(), ContextCanceled()));
}

TEST_F(Ipv4AddressesTest, ASizingFailureIsTheWindowsError) {
  // Unlike ERROR_NO_DATA, which means an empty list, other sizing errors reach the caller with the
  // Windows text unchanged.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_SUPPORTED});
  auto list = ReadBypassIPv4AddressesNative(Context(), 21);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), "The request is not supported.");
}

TEST_F(Ipv4AddressesTest, DeletesOneAddressAndThenFindsItGone) {
  std::vector<NativeBypassIPv4Address> list = Read(21);
  // The row goes back just as it was read; the other address must survive the delete.
  ASSERT_TRUE(DeleteBypassIPv4AddressNative(list[0]).ok());
  std::vector<NativeBypassIPv4Address> left = Read(21);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Address.sin_addr, kBypassGatewayAddress);
  // The same row is now stale. A caller that only wants the address gone has to accept
  // ERROR_NOT_FOUND as well.
  Error again = DeleteBypassIPv4AddressNative(list[0]);
  EXPECT_EQ(FindWin32(again), win::ERROR_NOT_FOUND);
  EXPECT_EQ(again.text(), "Element not found.");
}

TEST_F(Ipv4AddressesTest, TheGatewayAddressIsCreatedTentativeThenPreferred) {
  // A minute is long enough for the new address to be seen as tentative, however slowly the test
  // runs.
  win::sim::SetDadDelay(std::chrono::minutes(1));
  std::vector<NativeBypassIPv4Address> list = Read(21);
  ASSERT_EQ(list.size(), 2u);
  // SetUp already placed the gateway address. It has to go first, or the create would give
  // ERROR_OBJECT_ALREADY_EXISTS.
  ASSERT_TRUE(DeleteBypassIPv4AddressNative(list[1]).ok());
  ASSERT_TRUE(CreateBypassGatewayAddressNative(21).ok());

  std::vector<NativeBypassIPv4Address> now = Read(21);
  ASSERT_EQ(now.size(), 2u);
  // The new address is listed after the link-local one, which is also why back() finds it below.
  const NativeBypassIPv4Address& made = now[1];
  EXPECT_EQ(made.Address.sin_addr, kBypassGatewayAddress);
  EXPECT_EQ(made.OnLinkPrefixLength, 24);
  EXPECT_EQ(made.PrefixOrigin, win::IpPrefixOriginManual);
  EXPECT_EQ(made.SuffixOrigin, win::IpSuffixOriginManual);
  EXPECT_EQ(made.ValidLifetime, win::NL_INFINITE_LIFETIME);
  EXPECT_EQ(made.DadState, win::IpDadStateTentative);

  // The shorter delay applies to the address already waiting too; with the minute still in force
  // the loop below would run out after 5 seconds.
  win::sim::SetDadDelay(std::chrono::milliseconds(30));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls until the state changes. The deadline keeps a stuck address from hanging the test, and
  // the check after the loop then fails.
  while (Read(21).back().DadState == win::IpDadStateTentative &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Read(21).back().DadState, win::IpDadStatePreferred);
}

TEST_F(Ipv4AddressesTest, CreatingAnAddressTheInterfaceHasIsTheWindowsError) {
  // Adapter 21 still has the gateway address from SetUp, so creating it is not a silent success;
  // index 77 has no interface at all.
  Error err = CreateBypassGatewayAddressNative(21);
  EXPECT_EQ(FindWin32(err), win::ERROR_OBJECT_ALREADY_EXISTS);
  EXPECT_EQ(FindWin32(CreateBypassGatewayAddressNative(77)), win::ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace vx::winnet
