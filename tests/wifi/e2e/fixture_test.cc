// The end-to-end fixture on its own, before any hotspot mode: the world's
// tunnel carries a LAN station's TCP and UDP exactly while the machine
// forwards between the LAN and the TUN, and the controller's child starts
// on the PC, disconnects and ends leaving the machine as it found it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_child.h"
#include "e2e_fixture.h"
#include "engine/engine.h"
#include "engine/node_selection.h"
#include "headset_traffic.h"
#include "win/sim/stations/stations_testing.h"
#include "winnet/adapter.h"
#include "winnet/ipv4/ipv4_interface.h"

namespace vx::wifi::e2e {
namespace {

using ::testing::HasSubstr;

TEST_F(E2eTest, ALanStationReachesTheOutsideThroughTheTunnelOnlyWhileTheMachineForwards) {
  ASSERT_TRUE(win::sim::AddStation(
      {.name = kHeadset, .link = "lan", .lan_adapter = pc_.ethernet.guid, .mac = kHeadsetMac}));
  ASSERT_TRUE(
      win::sim::SetStationAddress(kHeadset, {.address = "192.168.50.77", .gateway = kLanAddress}));
  auto engine = engine::Engine::New(EngineOptions());
  Error err = engine->Up();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(engine->Status().node, engine::HashNodeTag(kChosenMember));
  auto tun = winnet::FindAdapter("vudud");
  ASSERT_TRUE(tun.ok()) << tun.error().text();

  EXPECT_THAT(TcpRoundTrip(kHeadset, 1024), HasSubstr("nothing forwards from Ethernet to vudud"));
  ASSERT_FALSE(winnet::SetIPv4InterfaceForwardingNative(pc_.ethernet.index, true));
  ASSERT_FALSE(winnet::SetIPv4InterfaceForwardingNative(tun->index, true));
  ExpectHeadsetCarried(256 << 10, 4);

  ASSERT_FALSE(engine->Down());
  EXPECT_THAT(TcpRoundTrip(kHeadset, 1024), HasSubstr("not by a TUN session"));
}

TEST_F(E2eTest, TheControllersChildStartsDisconnectsAndEndsLeavingThePcAsItWas) {
  ControllerChild child(world_, {});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ready().status["state"], "off");
  const ChildReply down = child.Down();
  ASSERT_TRUE(down.received);
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(child.Quit(), 0);
  EXPECT_TRUE(child.steps().empty());
  ExpectMachineRestored();
}

}  // namespace
}  // namespace vx::wifi::e2e
