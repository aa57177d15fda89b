// One hotspot per machine: a process started later (or the one that
// recovers a crash) sees the configuration and the state that a killed
// process left, also when it was killed in the middle of its start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "modernhotspot/winrt/tethering_start.h"
#include "modernhotspot/winrt/tethering_stop.h"
#include "platform_fixture.h"
#include "support/child_process.h"
#include "tethering_machine.h"
#include "win/sim/core/testing.h"
#include "win/sim/winrt/tethering_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;

NativeRequest RequestOf(const std::string& tun, const std::string& wifi) {
  NativeRequest r;
  r.generation = 3;
  r.tun_guid = *NormalizeGUID(tun);
  r.wifi_guid = *NormalizeGUID(wifi);
  r.ssid = "VX-Across";
  r.pass = "passphrase-2";
  return r;
}

// args: TUN GUID, Wi-Fi GUID. Starts the hotspot, says so, and waits to be
// killed.
VX_TEST_CHILD(winrt_start_then_hang) {
  if (args.size() != 2) return 2;
  NativeRequest r = RequestOf(args[0], args[1]);
  MtaResult<NativeStartResult> started = RunMTA<NativeStartResult>(
      Context::Background(), [&](const Context& c) { return StartNative(c, Timing{}, r); },
      std::nullopt);
  std::printf("%s\n", started.err.ok() ? "started" : started.err.text().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(60s);
  return 0;
}

class HotspotAcrossProcessesTest : public testing::PlatformTest {
 protected:
  void SetUp() override { machine_ = testing::MakeTetheringMachine(); }

  MtaResult<NativeSnapshot> Status() {
    NativeRequest r = RequestOf(machine_.tun.guid, machine_.laptop.wifi.guid);
    return RunMTA<NativeSnapshot>(
        Context::Background(), [&](const Context& c) { return StatusNative(c, Timing{}, r); },
        std::nullopt);
  }

  testing::TetheringMachine machine_;
};

TEST_F(HotspotAcrossProcessesTest, AKilledProcessLeavesItsHotspotOnAndConfigured) {
  vx::testing::RunningChild child("winrt_start_then_hang",
                                  {machine_.tun.guid, machine_.laptop.wifi.guid}, true);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(), "started");
  child.Kill();

  MtaResult<NativeSnapshot> s = Status();
  ASSERT_TRUE(s.err.ok()) << s.err.text();
  EXPECT_EQ(s.value.state, 1);
  EXPECT_EQ(s.value.ssid, "VX-Across");
  std::optional<win::sim::HotspotView> h = win::sim::HotspotNow();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->passphrase, "passphrase-2");
  EXPECT_EQ(h->band, win::TetheringWiFiBand_TwoPointFourGigahertz);
}

TEST_F(HotspotAcrossProcessesTest, AStartWhoseOwnerDiedStillComesOn) {
  ASSERT_TRUE(win::sim::SetTetheringDelays(100ms, 100ms));
  win::sim::InjectFault({.function = "IAsyncInfo.Status",
                         .argument = "TetheringManager.StartTetheringAsync",
                         .hold = true});
  vx::testing::RunningChild child("winrt_start_then_hang",
                                  {machine_.tun.guid, machine_.laptop.wifi.guid});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(win::sim::WaitForHeldCalls("IAsyncInfo.Status", 1, 30s));
  child.Kill();
  win::sim::ClearFaults();

  // The machine finishes the start on its own clock.
  auto until = std::chrono::steady_clock::now() + 10s;
  std::int32_t state = 0;
  while (std::chrono::steady_clock::now() < until) {
    state = Status().value.state;
    if (state == 1) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(state, 1);
  EXPECT_EQ(win::sim::HotspotNow()->ssid, "VX-Across");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
