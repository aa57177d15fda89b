// A process killed with its Wintun session open leaves the adapter behind;
// the stale-TUN cleanup finds it and removes it, with its routes, once a
// journal proves it the product's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/child_process.h"
#include "win/iphlpapi.h"
#include "win/wintun.h"
#include "winnet/adapter.h"
#include "winnet/helpers/native_helper_testing.h"
#include "winnet/tun/stale_tun_cleanup.h"
#include "winnet/tun/stale_tun_fixture.h"

namespace vx::winnet {
namespace {

using namespace testing;

// Lets a child process create an adapter with this GUID, a route on it and a Wintun session, then
// kills the child so that none of its own cleanup runs. The parent checks that the adapter is
// still listed, plants a pending bypass journal as proof of ownership and runs the cleanup.
// Adapter and routes must then be gone and the name usable again. The GUID has to equal the one
// the journals name, or the cleanup would have no proof.
constexpr win::GUID kGuid = {
    0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};  // kTunGuid

// Each failed step has its own exit code and ends the child before it prints "ready", so the
// parent never kills a half-built owner and takes it for a real one.
VX_TEST_CHILD(wintun_owner_until_killed) {
  auto adapter = win::WintunCreateAdapter("vudud", "vx", &kGuid);
  if (!adapter.ok()) return 1;
  win::MIB_IPFORWARD_ROW2 route;
  win::InitializeIpForwardEntry(&route);
  route.InterfaceLuid = win::WintunGetAdapterLUID(adapter.value);
  route.DestinationPrefix.Prefix = win::Ipv4SocketAddress({0, 0, 0, 0}, 0);
  route.DestinationPrefix.PrefixLength = 1;
  route.NextHop = win::Ipv4SocketAddress({0, 0, 0, 0}, 0);  // on-link
  if (win::CreateIpForwardEntry2(route) != 0) return 2;
  if (!win::WintunStartSession(adapter.value, win::WINTUN_MIN_RING_CAPACITY).ok()) return 3;
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush the parent would wait for a line that is
  // still inside the child.
  std::fflush(stdout);
  // Keeps the session open until the kill, and bounds the child's life if the kill never comes.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

class WintunLeftoverTest : public JournalTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
  // Waits until no native helper watcher is left, so none runs on into a later test.
  void TearDown() override {
    while (RunningNativeHelperWatchersForTesting() > 0) std::this_thread::yield();
  }
};

TEST_F(WintunLeftoverTest, CleanupRemovesTheAdapterAKilledOwnerLeft) {
  {
    vx::testing::RunningChild owner("wintun_owner_until_killed", {}, true);
    // Blocks until adapter, route and session all exist; killing earlier would leave less behind
    // than the test needs.
    ASSERT_EQ(owner.ReadLine(), "ready");
    owner.Kill();
  }
  // Asked for in upper case on purpose: the lookup must ignore case yet return the name as stored.
  auto found = FindAdapter("VUDUD");
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->friendly_name, "vudud");
  EXPECT_FALSE(found->up);
  // Taken while the adapter still exists, because its index can no longer be converted after the
  // cleanup and the route check needs the LUID.
  auto luid = win::ConvertInterfaceIndexToLuid(found->index);
  ASSERT_TRUE(luid.ok());

  PlantBypassPending();
  StaleTunCleanup r = CleanupStaleTun("vudud");
  ASSERT_FALSE(r.error) << r.error.text();
  ASSERT_EQ(r.adapters.size(), 1u);
  EXPECT_FALSE(FindAdapter("vudud").ok());
  auto routes = win::GetIpForwardTable2(win::AF_INET);
  ASSERT_TRUE(routes.ok());
  // Compares by LUID, the key under which the child added its route.
  for (const auto& row : routes.value->Table) EXPECT_NE(row.InterfaceLuid, luid.value);
  // The name is free again.
  auto again = win::WintunCreateAdapter("vudud", "vx", nullptr);
  EXPECT_EQ(again.error, 0u);
  win::WintunCloseAdapter(again.value);
}

}  // namespace
}  // namespace vx::winnet
