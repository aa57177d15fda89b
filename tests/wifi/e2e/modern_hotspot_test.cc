// The Mobile Hotspot end to end: the real controller, engine driver and
// backend on the PC, the development service and real proxy peers. A
// connect carries the headset on the hotspot through the tunnel and a
// disconnect leaves the PC as it was; a controller killed at each step
// from the engine's start on, and once on, leaves what the engine
// program's offline recovery removes, and the next connect succeeds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_child.h"
#include "e2e_fixture.h"
#include "headset_traffic.h"
#include "recover_network.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/stations/stations_testing.h"
#include "win/sim/winrt/tethering_testing.h"
#include "winnet/adapter.h"

namespace vx::wifi::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// The headset joins the Mobile Hotspot with the address it hands out.
void JoinHotspot() {
  ASSERT_TRUE(
      win::sim::AddStation({.name = kHeadset, .link = "mobile_hotspot", .mac = kHeadsetMac}));
  ASSERT_TRUE(win::sim::SetStationAddress(
      kHeadset, {.address = "192.168.137.50", .gateway = "192.168.137.1"}));
}

TEST_F(E2eTest, AMobileHotspotCarriesTheHeadsetThroughTheTunnelUntilTheDisconnect) {
  ControllerChild child(world_, {.backend = "modern"});
  ASSERT_TRUE(child.started());
  const ChildReply up = child.Up("hotspot");
  ASSERT_TRUE(up.received);
  ASSERT_EQ(up.error, "");
  EXPECT_EQ(up.status["state"], "on");
  EXPECT_EQ(up.status["backend"], "modern");
  EXPECT_EQ(up.status["hotspot_on"], true);
  EXPECT_EQ(up.status["engine"]["state"], "connected");
  EXPECT_EQ(up.status["step"], "connected");
  EXPECT_THAT(child.ReadyBackends(), ElementsAre("winrt_tethering"));
  EXPECT_THAT(child.steps(),
              IsSupersetOf({"modern_recovery", "fetch_config", "foreign_tun_preflight",
                            "modern_prepare_pins", "dataplane", "tun_up", "modern_hotspot_start",
                            "node_ready"}));

  JoinHotspot();
  ExpectHeadsetCarried(128 << 10, 4);
  ExpectHotspotDisconnectRestores(child);
}

TEST_F(E2eTest, ATeardownStoppedAtTheTunRemovalKeepsThePinsAndJournalUntilTheNextDown) {
  ControllerChild child(world_, {.backend = "modern"});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Up("hotspot").status["state"], "on");
  // An adapter of the program's name that no journal proves: the removal
  // after the engine's stop refuses.
  const win::sim::AdapterIdentity foreign = win::sim::AddAdapter(
      {.friendly_name = "vudud7", .description = "Wintun Userspace Tunnel", .hardware = false});
  const ChildReply failed = child.Down();
  ASSERT_TRUE(failed.received);
  EXPECT_THAT(failed.error, HasSubstr("停止数据面后清理 TUN 失败（保留 pins/journal）"));
  EXPECT_EQ(failed.status["state"], "error");
  EXPECT_EQ(failed.status["step"], "teardown_failed");
  // Undone so far: the hotspot and the engine; kept: the pins and the
  // journal that owns them.
  EXPECT_EQ(win::sim::HotspotNow().value_or(win::sim::HotspotView{}).state,
            win::TetheringOperationalState_Off);
  EXPECT_EQ(failed.status["engine"]["state"], "disconnected");
  EXPECT_THAT(MachineDigest(), HasSubstr("modern-hotspot-v2.json"));

  ASSERT_EQ(win::sim::RemoveAdapter(foreign.index), 0u);
  const ChildReply down = child.Down();
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(child.Quit(), 0);
  ExpectMachineRestored();
}

TEST_F(E2eTest, AControllerKilledAtEachStepFromTheEngineOnIsRecoveredAndConnectsAgain) {
  // Once the hotspot is on it shares the TUN's profile, which goes when the
  // dead engine's TUN goes down: Windows turns the hotspot off with it, and
  // the recovery proves every other profile off before it releases the pins.
  const struct {
    const char* step;  // "": once the connect is on
    // The engine's TUN adapter exists when the child dies.
    bool tun_left;
    bool hotspot_on;
  } cases[] = {{"dataplane", false, false},
               {"tun_up", true, false},
               {"modern_hotspot_start", true, false},
               {"node_ready", true, true},
               {"", true, true}};
  for (const auto& k : cases) {
    const std::string name = *k.step != '\0' ? k.step : "connected";
    SCOPED_TRACE(name);
    {
      ControllerChild child(world_, {.backend = "modern", .hold_step = k.step});
      ASSERT_TRUE(child.started());
      if (*k.step != '\0') {
        child.StartUp("hotspot");
        ASSERT_TRUE(child.AwaitHeld());
      } else {
        ASSERT_EQ(child.Up("hotspot").status["state"], "on");
      }
      EXPECT_EQ(winnet::FindAdapter("vudud").ok(), k.tun_left);
      EXPECT_EQ(win::sim::HotspotNow().value_or(win::sim::HotspotView{}).state ==
                    win::TetheringOperationalState_On,
                k.hotspot_on);
      child.Kill();
    }
    if (k.hotspot_on) {
      EXPECT_EQ(win::sim::HotspotNow().value_or(win::sim::HotspotView{}).state,
                win::TetheringOperationalState_Off)
          << "the hotspot outlived the TUN it shared";
    }
    const RecoveryRun recovered = RunRecoverNetwork();
    EXPECT_EQ(recovered.exit_code, 0) << recovered.output;
    EXPECT_THAT(recovered.output, HasSubstr("offline recovery verified"));
    ExpectMachineRestored("after the kill at " + name);
  }
  // Each recovery left the PC as it was before any run, so one connect
  // shows what the next connect after each of them gives.
  ControllerChild next(world_, {.backend = "modern"});
  ASSERT_TRUE(next.started());
  EXPECT_EQ(next.ready().status["state"], "off");
  const ChildReply up = next.Up("hotspot");
  ASSERT_TRUE(up.received);
  EXPECT_EQ(up.error, "");
  EXPECT_EQ(up.status["state"], "on");
  EXPECT_EQ(next.Down().error, "");
  EXPECT_EQ(next.Quit(), 0);
  ExpectMachineRestored("after the connect that followed the recoveries");
}

}  // namespace
}  // namespace vx::wifi::e2e
