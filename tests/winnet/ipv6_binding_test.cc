// The hotspot's TCP/IPv6 binding through INetCfg on the simulated machine:
// read and set by GUID in any of its forms, a change applied only when one
// was made, and what a missing adapter, a missing path or a held lock give.
#include "winnet/ipv6_binding.h"

#include <gtest/gtest.h>

#include "win/sim/core/testing.h"
#include "win/sim/netcfg/netcfg_testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/com/com_leak_check.h"

namespace vx::winnet {
namespace {

// Reads and switches the IPv6 binding of the simulated laptop's Wi-Fi adapter, with the ethernet
// adapter as the one that must not change. The outcome of a set is checked in the simulator
// through IPv6BoundTo, and once through the native read as well. SetUp runs the COM leak check's
// own SetUp before it builds the laptop. Faults with a count of -1 stay in force for the rest of
// the test, which lets a test prove that a call was not made.
class IPv6BindingTest : public testing::ComLeakCheckTest {
 protected:
  void SetUp() override {
    ComLeakCheckTest::SetUp();
    laptop_ = win::sim::MakeLaptop();
  }
  win::sim::Laptop laptop_;
};

TEST_F(IPv6BindingTest, ReadAndSetByGuidInAnyForm) {
  // Surrounding spaces and a stray closing brace must not keep the adapter from being found.
  for (std::string guid : {laptop_.wifi.adapter_name, laptop_.wifi.guid,
                           " " + laptop_.wifi.guid + " ", laptop_.wifi.guid + "}"}) {
    auto state = ReadIPv6BindingStateNative(Context::Background(), guid);
    ASSERT_TRUE(state.ok()) << guid << ": " << state.error().text();
    EXPECT_TRUE(state->found);
    EXPECT_TRUE(state->bound);
  }
  // An Error is true when it holds a failure, so ASSERT_FALSE here means the set succeeded.
  ASSERT_FALSE(SetIPv6BindingEnabledNative(Context::Background(), laptop_.wifi.guid, false));
  EXPECT_EQ(win::sim::IPv6BoundTo(laptop_.wifi.guid), false);
  EXPECT_EQ(win::sim::IPv6BoundTo(laptop_.ethernet.guid), true);
  auto state = ReadIPv6BindingStateNative(Context::Background(), laptop_.wifi.adapter_name);
  ASSERT_TRUE(state.ok());
  EXPECT_FALSE(state->bound);
  // The write lock must be free again once the calls have returned, or no other program could
  // change the network configuration.
  EXPECT_EQ(win::sim::NetCfgWriteLockHolder(), std::nullopt);
}

TEST_F(IPv6BindingTest, TheSameStateAppliesNothing) {
  // Apply would fail each time it is called, so the success of the next line shows that an
  // unchanged state never reaches it.
  win::sim::InjectFault({.function = "INetCfg::Apply", .error = 0x80004005, .count = -1});
  EXPECT_FALSE(SetIPv6BindingEnabledNative(Context::Background(), laptop_.wifi.guid, true));
  EXPECT_EQ(win::sim::NetCfgApplies(), 0);
  EXPECT_EQ(SetIPv6BindingEnabledNative(Context::Background(), laptop_.wifi.guid, false).text(),
            "INetCfg.Apply hr=0x80004005");
  // The change was made but not applied, so the machine keeps the old binding.
  EXPECT_EQ(win::sim::IPv6BoundTo(laptop_.wifi.guid), true);
}

TEST_F(IPv6BindingTest, MissingAdapterOrPath) {
  // The GUID is well formed but belongs to no adapter; that is an error and not a state with found
  // false.
  auto gone =
      ReadIPv6BindingStateNative(Context::Background(), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(gone.error().text(), "hotspot INetCfg adapter component not found");
  ASSERT_EQ(win::sim::SetIPv6Unbindable(laptop_.wifi.guid), 0u);
  EXPECT_EQ(ReadIPv6BindingStateNative(Context::Background(), laptop_.wifi.guid).error().text(),
            "ms_tcpip6 binding path is absent");
  // The text shows that braces are added before the GUID is parsed.
  EXPECT_EQ(ReadIPv6BindingStateNative(Context::Background(), "not-a-guid").error().text(),
            "invalid GUID \"{not-a-guid}\"");
}

TEST_F(IPv6BindingTest, ALockHeldElsewhereIsWaitedForWithinTheContext) {
  ASSERT_EQ(win::sim::HoldNetCfgWriteLock("Other Installer"), 0u);
  // Without a deadline the wait for the lock could last 15 seconds, so ending in under 5 shows
  // that the context cut it short.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  const auto start = SteadyClock::now();
  Error err = SetIPv6BindingEnabledNative(ctx, laptop_.wifi.guid, false);
  // The 1 is S_FALSE, which COM counts as a success code; it still has to be treated as a lock not
  // obtained.
  EXPECT_EQ(err.text(), "INetCfgLock.AcquireWriteLock hr=0x00000001");
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(win::sim::IPv6BoundTo(laptop_.wifi.guid), true);
  // A context already past its deadline is refused before any COM call.
  win::sim::InjectFault({.function = "CoInitializeEx", .error = 0x80004005, .count = -1});
  auto [expired, stop] = WithTimeout(Context::Background(), SteadyDuration::zero());
  EXPECT_TRUE(
      Is(SetIPv6BindingEnabledNative(expired, laptop_.wifi.guid, false), DeadlineExceeded()));
}

// The timeout is what remains of the context in milliseconds, at most 15000: five minutes would be
// 300000 and gives 15000. A context already expired gives 1 and not 0.
TEST(NetCfgWriteLockTimeoutTest, BoundedByTheContext) {
  EXPECT_EQ(NetCfgWriteLockTimeout(Context::Background()), 15000u);
  auto [soon, a] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  EXPECT_LE(NetCfgWriteLockTimeout(soon), 200u);
  // The lower bound leaves 100 ms for a slow run between making the context and asking.
  EXPECT_GT(NetCfgWriteLockTimeout(soon), 100u);
  auto [late, b] = WithTimeout(Context::Background(), std::chrono::minutes(5));
  EXPECT_EQ(NetCfgWriteLockTimeout(late), 15000u);
  auto [gone, c] = WithTimeout(Context::Background(), SteadyDuration::zero());
  EXPECT_EQ(NetCfgWriteLockTimeout(gone), 1u);
}

}  // namespace
}  // namespace vx::winnet
