// An engine process killed while started leaves its TUN adapter behind,
// down and with its routes; the stale-TUN cleanup removes it once a journal
// proves it the product's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "proxyengine/instance.h"
#include "support/child_process.h"
#include "win/iphlpapi.h"
#include "win/sim/network/network_testing.h"
#include "win/wintun.h"
#include "winnet/adapter.h"
#include "winnet/helpers/native_helper_testing.h"
#include "winnet/journals/journal_fixture.h"
#include "winnet/tun/stale_tun_cleanup.h"

namespace vx::proxyengine {
namespace {

constexpr const char* kConfig = R"({
  "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"],
                "auto_route": true}],
  "outbounds": [{"type": "direct", "tag": "direct"}]
})";

// Runs in a process of its own, so that it can be killed without ending the test. The exit codes
// tell which step failed: 1 parsing, 2 creating, 3 starting.
VX_TEST_CHILD(engine_started_until_killed) {
  auto options = ParseOptions(kConfig);
  if (!options.ok()) return 1;
  auto instance = Instance::Create(*options);
  if (!instance.ok()) return 2;
  if ((*instance)->Start()) return 3;
  std::printf("started\n");
  // Output to a pipe is buffered, so without the flush the parent could wait for its line until
  // this process exits.
  std::fflush(stdout);
  // Bounds the child's life should the parent never kill it.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

class KilledEngineTest : public winnet::testing::JournalTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
  // Waits for the native helper watchers to finish, so that none runs on into the next test; after
  // 30 seconds it gives up without failing.
  void TearDown() override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (winnet::RunningNativeHelperWatchersForTesting() > 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(KilledEngineTest, LeavesItsAdapterForTheStaleTunCleanup) {
  {
    vx::testing::RunningChild engine("engine_started_until_killed", {}, true);
    ASSERT_EQ(engine.ReadLine(), "started");
    // A killed process runs no destructors, so the instance gets no chance to take its adapter and
    // routes down.
    engine.Kill();
  }
  // kConfig gives no interface_name, so the adapter carries the default one.
  auto left = winnet::FindAdapter(kDefaultInterfaceName);
  ASSERT_TRUE(left.ok()) << left.error().text();
  EXPECT_FALSE(left->up);
  // Taken while the adapter still exists: the last check needs the LUID to look for its routes
  // once the adapter can no longer be found.
  auto luid = win::ConvertInterfaceIndexToLuid(left->index);
  ASSERT_TRUE(luid.ok());
  auto routes = win::GetIpForwardTable2(win::AF_INET);
  ASSERT_TRUE(routes.ok());
  int auto_routes = 0;  // 0/1 and 128/1
  for (const auto& row : routes.value->Table) {
    auto_routes += row.InterfaceLuid == luid.value && row.DestinationPrefix.PrefixLength == 1;
  }
  EXPECT_EQ(auto_routes, 2);

  // Without a journal that names it, the adapter is not ours to remove.
  winnet::StaleTunCleanup refused = winnet::CleanupStaleTun("vudud");
  EXPECT_TRUE(refused.error);
  EXPECT_TRUE(winnet::FindAdapter(kDefaultInterfaceName).ok());

  winnet::BypassJournal journal = winnet::testing::SampleBypass();
  journal.stage = "tun_cleanup_pending";
  // The GUID read from the adapter itself ties the journal to it; the same call was refused above
  // without one.
  journal.tun_guid = left->guid;
  vx::testing::WriteRaw(winnet::testing::kBypassPath, winnet::EncodeBypassJournal(journal));
  winnet::StaleTunCleanup removed = winnet::CleanupStaleTun("vudud");
  ASSERT_FALSE(removed.error) << removed.error.text();
  EXPECT_EQ(removed.adapters.size(), 1u);
  EXPECT_FALSE(winnet::FindAdapter(kDefaultInterfaceName).ok());
  // The table fetched earlier is a snapshot from before the removal, so it is read again.
  routes = win::GetIpForwardTable2(win::AF_INET);
  ASSERT_TRUE(routes.ok());
  for (const auto& row : routes.value->Table) EXPECT_NE(row.InterfaceLuid, luid.value);
}

}  // namespace
}  // namespace vx::proxyengine
