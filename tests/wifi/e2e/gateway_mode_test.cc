// Gateway mode on the PC, end to end: the real controller in its child
// with the embedded proxy engine, the development service and real proxy
// peers. A device on the PC's LAN typed in the values the bring-up shows
// and reaches the outside through the tunnel; addresses that answer ARP
// are never offered; a disconnect in the middle of the bring-up and a
// router that cannot be stopped leave the PC as it was once a stop gets
// through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "controller_child.h"
#include "e2e_fixture.h"
#include "headset_traffic.h"
#include "wifi/gateway/candidate_pool.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/arp_testing.h"
#include "win/sim/stations/stations_testing.h"
#include "winnet/adapter.h"

namespace vx::wifi::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Compared whole, not by substring, so a refusal with any added text fails ExpectActionsRefused.
constexpr const char* kNotReady = "非热点模式尚未准备完成";

// The tests build the same candidate pool the bring-up is expected to draw from, and name expected
// addresses by their place in it. The order of pool_ therefore matters as much as its contents:
// the first free entry is the one shown first, and each change moves one entry on.
class GatewayModeTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // An ASSERT that fails in the base SetUp returns only from that function, so without this
    // check the pool would be built on a half-made world.
    if (HasFatalFailure()) return;
    auto pool = GatewayCandidatePool(*IpAddress::Parse(kLanAddress), *IpAddress::Parse(kLanRouter),
                                     24, kGatewayCandidateMax);
    ASSERT_TRUE(pool.ok()) << pool.error().text();
    pool_ = Ipv4Texts(*pool);
    // The tests below rest on this size: candidate_count is 16 with nothing taken and 14 with two
    // addresses taken, and free[9] must exist.
    ASSERT_EQ(pool_.size(), 16u);
  }

  // HostPath turns a path on the simulated PC into one the test process can look up itself, so
  // this sees the file without asking the controller.
  static bool DataFile(const std::string& name) {
    return std::filesystem::exists(win::sim::HostPath("C:\\ProgramData\\VivuZaruvuVeDa\\" + name));
  }

  // The user's actions refused, the record as it was.
  static void ExpectActionsRefused(ControllerChild& child) {
    const json before = child.Status().status;
    // A braced list is evaluated left to right, so both actions have run before the first reply is
    // checked.
    for (const ChildReply& r : {child.ChangeGatewayIP(), child.DetectGatewayDevices()}) {
      EXPECT_EQ(r.error, kNotReady);
      json after = r.status;
      // The engine part of the status is left out of the comparison by copying the earlier value
      // over it; every other field has to be equal.
      after["engine"] = before["engine"];
      EXPECT_EQ(after, before);
    }
  }

  std::vector<std::string> pool_;
};

TEST_F(GatewayModeTest, TheDeviceTypesTheShownValuesAndReachesTheOutsideThroughTheTunnel) {
  ASSERT_TRUE(win::sim::AddStation(
      {.name = kHeadset, .link = "lan", .lan_adapter = pc_.ethernet.guid, .mac = kHeadsetMac}));
  // The station is on the LAN but has no address yet. It gets one only after the bring-up has
  // shown its values, as a user would type them in.
  ControllerChild child(world_, {});
  ASSERT_TRUE(child.started());
  ExpectActionsRefused(child);

  const ChildReply up = child.Up("gateway");
  ASSERT_TRUE(up.received);
  ASSERT_EQ(up.error, "");
  const json& s = up.status;
  EXPECT_EQ(s["state"], "on");
  EXPECT_EQ(s["step"], "gateway_ready_for_setup");
  EXPECT_EQ(s["active_mode"], "gateway");
  EXPECT_EQ(s["backend"], "gateway");
  EXPECT_EQ(s["hotspot_on"], false);
  EXPECT_EQ(s["ics_bound"], false);
  EXPECT_THAT(child.ReadyBackends(), ElementsAre("gateway_router"));
  // The whole object is compared, so an added or missing field fails too. The default gateway is
  // kLanAddress and not kLanRouter, which is what brings the device's outbound traffic to the PC.
  // Nothing has been detected yet, so the device fields are still zero or false, and
  // candidate_index counts from 1.
  EXPECT_EQ(s["gateway_setup"], json({{"setup_ready", true},
                                      {"ip_address", pool_[0]},
                                      {"prefix_length", 24},
                                      {"subnet_mask", "255.255.255.0"},
                                      {"default_gateway", kLanAddress},
                                      {"dns", "8.8.8.8"},
                                      {"candidate_index", 1},
                                      {"candidate_count", 16},
                                      {"device_count", 0},
                                      {"l2_observed", false},
                                      {"l3_verified", false},
                                      {"detection_state", "ready"}}));
  // The list is exact and in order: the pins are prepared before the dataplane and the TUN, and
  // forwarding is turned on only after tun_up. The hold steps used by the tests that interrupt a
  // bring-up are names from this list.
  EXPECT_THAT(
      child.steps(),
      ElementsAre("attempt_start", "gateway_recovery", "gateway_preflight", "fetch_config",
                  "foreign_tun_preflight", "gateway_physical_routes", "gateway_prepare_pins",
                  "dataplane", "tun_up", "gateway_forwarding", "node_ready"));
  // An entry is the outcome, a space and a detail. Success here has no detail, which leaves the
  // trailing space.
  EXPECT_THAT(child.Operations("gateway_forwarding"), ElementsAre("ok "));

  ASSERT_TRUE(win::sim::SetStationAddress(
      kHeadset, {.address = pool_[0], .prefix_length = 24, .gateway = kLanAddress}));
  ExpectHeadsetCarried(128 << 10, 3);

  // The device now holds the shown address, so the count goes from the 0 of the bring-up to 1 and
  // the step moves on from gateway_ready_for_setup.
  const ChildReply found = child.DetectGatewayDevices();
  EXPECT_EQ(found.error, "");
  EXPECT_EQ(found.status["step"], "gateway_device_observed");
  EXPECT_EQ(found.status["clients"], 1);
  EXPECT_EQ(found.status["gateway_setup"]["device_count"], 1);
  EXPECT_EQ(found.status["gateway_setup"]["detection_state"], "observed");

  const ChildReply down = child.Down();
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(down.status["gateway_setup"]["setup_ready"], false);
  EXPECT_THAT(child.Operations("gateway_cleanup"), ElementsAre("ok user_down"));
  // A completed round trip returns an empty string, which cannot contain "not". The match thus
  // demands a failure while leaving its exact reason open.
  EXPECT_THAT(TcpRoundTrip(kHeadset, 1024), HasSubstr("not"));
  ExpectActionsRefused(child);
  EXPECT_EQ(child.Quit(), 0);
  ASSERT_TRUE(win::sim::RemoveStation(kHeadset));
  ExpectMachineRestored();
}

TEST_F(GatewayModeTest, AddressesThatAnswerArpAreNeverOfferedAndTheWalkEndsWithoutWrapping) {
  // Two devices hold pool addresses already; a third comes to one later.
  ASSERT_TRUE(win::sim::SetArpAnswer(pool_[0]));
  ASSERT_TRUE(win::sim::SetArpAnswer(pool_[2]));
  std::vector<std::string> free = pool_;
  // The higher index goes first; erasing index 0 first would shift the other entry down to index
  // 1. What remains is pool_[1], pool_[3] and on to pool_[15], 14 addresses.
  free.erase(free.begin() + 2);
  free.erase(free.begin());

  ControllerChild child(world_, {});
  ASSERT_TRUE(child.started());
  const ChildReply up = child.Up("gateway");
  ASSERT_EQ(up.error, "");
  EXPECT_EQ(up.status["gateway_setup"]["ip_address"], free[0]);
  EXPECT_EQ(up.status["gateway_setup"]["candidate_count"], 14);

  // The bring-up already shows free[0], so the walk starts at 1. The index shown is one higher: i
  // = 1 gives candidate_index 2, and the last, i = 13, gives 14 of 14.
  for (std::size_t i = 1; i < free.size(); ++i) {
    const ChildReply next = child.ChangeGatewayIP();
    ASSERT_EQ(next.error, "") << i;
    EXPECT_EQ(next.status["gateway_setup"]["ip_address"], free[i]);
    EXPECT_EQ(next.status["gateway_setup"]["candidate_index"], i + 1);
  }
  // Taken at the last candidate, so the comparison after the refused change proves that the shown
  // values stay there and do not go back to free[0].
  const json last = child.Status().status;
  const ChildReply end = child.ChangeGatewayIP();
  EXPECT_EQ(end.error, "gateway candidate addresses exhausted");
  EXPECT_EQ(end.status["gateway_setup"], last["gateway_setup"]);

  // Every address shown is asked, the first one too; one answering twice
  // over (an address and a device at it) is one device.
  ASSERT_TRUE(win::sim::SetArpAnswer(free[0]));
  ASSERT_TRUE(win::sim::SetArpAnswer(free[9]));
  ASSERT_TRUE(win::sim::AddStation(
      {.name = kHeadset, .link = "lan", .lan_adapter = pc_.ethernet.guid, .mac = kHeadsetMac}));
  ASSERT_TRUE(win::sim::SetStationAddress(
      kHeadset, {.address = free[9], .prefix_length = 24, .gateway = kLanAddress}));
  const ChildReply found = child.DetectGatewayDevices();
  EXPECT_EQ(found.error, "");
  // free[0] and free[9] make two. pool_[0] and pool_[2] still answer ARP, but they were never
  // shown and so do not count.
  EXPECT_EQ(found.status["gateway_setup"]["device_count"], 2);
  EXPECT_EQ(found.status["gateway_setup"]["l2_observed"], true);
  // Detection asks about earlier addresses without moving the one on show.
  EXPECT_EQ(found.status["gateway_setup"]["ip_address"], free.back());

  EXPECT_EQ(child.Down().error, "");
  EXPECT_EQ(child.Quit(), 0);
  ASSERT_TRUE(win::sim::RemoveStation(kHeadset));
}

TEST_F(GatewayModeTest, WhenEveryCandidateAnswersTheBringUpFailsBeforeTheEngine) {
  for (const std::string& a : pool_) ASSERT_TRUE(win::sim::SetArpAnswer(a));
  ControllerChild child(world_, {});
  ASSERT_TRUE(child.started());
  const ChildReply up = child.Up("gateway");
  // A gateway error reads as its code.
  EXPECT_EQ(up.error, "没有可用的设备 IP: gateway_candidate_probe_failed");
  EXPECT_EQ(up.status["state"], "error");
  EXPECT_EQ(up.status["step"], "gateway_preflight");
  EXPECT_EQ(up.status["error_code"], "gateway_candidate_probe_failed");
  // The attempt ends inside the preflight: no configuration is fetched, no pins are prepared and
  // no dataplane is started.
  EXPECT_THAT(child.steps(), ElementsAre("attempt_start", "gateway_recovery", "gateway_preflight"));
  // The failed attempt cleans up after itself, so the test can quit without a Down and still
  // expect the machine restored.
  EXPECT_THAT(child.Operations("gateway_cleanup"), ElementsAre("ok gateway_start_failed"));
  EXPECT_EQ(child.Quit(), 0);
  ExpectMachineRestored();
}

TEST_F(GatewayModeTest, ADisconnectMidBringUpTearsItDownOnceAndLeavesThePcAsItWas) {
  // Before the engine starts, and with everything but the ready gate in
  // place.
  for (const char* step : {"dataplane", "node_ready"}) {
    SCOPED_TRACE(step);
    ControllerChild child(world_, {.hold_step = step});
    ASSERT_TRUE(child.started());
    child.StartUp("gateway");
    ASSERT_TRUE(child.AwaitHeld());
    // The disconnect has to be asked for while the bring-up is held. Were the hold released first,
    // the bring-up could run on to "on" before the disconnect arrived, and there would be nothing
    // to cancel.
    child.StartDown();
    child.Release();
    const ChildReply up = child.AwaitUp();
    EXPECT_THAT(up.error, HasSubstr("WiFi 启动已取消"));
    const ChildReply down = child.AwaitDown();
    EXPECT_EQ(down.error, "");
    EXPECT_EQ(down.status["state"], "off");
    // The bring-up's own teardown did it all; the disconnect's found it
    // torn.
    EXPECT_THAT(child.Operations("gateway_cleanup"), ElementsAre("ok gateway_start_failed"));
    EXPECT_EQ(child.Quit(), 0);
    ExpectMachineRestored(step);
  }
}

// One child goes through both cases, so its operation log grows from case to case, and each case
// must end with the machine restored for the next connect to start from the same state.
TEST_F(GatewayModeTest, ARouterThatCannotBeStoppedKeepsTunAndPinsAndBlocksConnectsUntilAStop) {
  struct Case {
    const char* name;
    // Injecting it earlier could make the bring-up fail, as connecting changes the same forwarding
    // settings that the stop puts back.
    win::sim::Fault fault;  // injected once the gateway is on
    const char* stage;      // of the failed undo
  };
  const Case cases[] = {
      // Held first: the stop waits in the call, status polls still answer.
      {"the router setting",
       {.function = "RegSetValueExW", .argument = "IPEnableRouter", .error = 5, .hold = true},
       "router_registry_restore"},
      {"the Ethernet's forwarding",
       {.function = "SetIpInterfaceEntry",
        .argument = std::to_string(pc_.ethernet.index),
        .error = 5},
       "physical_forwarding_restore"},
  };
  ControllerChild child(world_, {});
  ASSERT_TRUE(child.started());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(child.Up("gateway").error, "");
    // Marks where this case's entries begin: 0 in the first case and 2 in the second, after the
    // failed and the successful stop of the first.
    const std::size_t cleanups = child.Operations("gateway_cleanup").size();
    win::sim::InjectFault(c.fault);
    // Started without waiting, because a plain Down would block this thread while the call is
    // held, and the status poll and the release below could never run.
    child.StartDown();
    if (c.fault.hold) {
      ASSERT_TRUE(win::sim::WaitForHeldCalls(c.fault.function, 1, std::chrono::seconds(60)));
      // Until the held call returns, the stop has neither failed nor finished, so the state is
      // still "on".
      EXPECT_EQ(child.Status().status["state"], "on");
      win::sim::ReleaseHeldCalls(c.fault.function);
    }
    const ChildReply failed = child.AwaitDown();
    EXPECT_THAT(failed.error, HasSubstr("停止非热点转发失败（保留 TUN+pins）: "));
    EXPECT_EQ(failed.status["state"], "error");
    EXPECT_EQ(failed.status["step"], "teardown_failed");
    EXPECT_EQ(failed.status["error_code"], "gateway_cleanup_failed");
    // After the failed stop the adapter and both state files must still be there; the next stop
    // works from what was kept.
    EXPECT_TRUE(winnet::FindAdapter("vudud").ok());
    EXPECT_TRUE(DataFile("gateway-route-pins-v1.json"));
    EXPECT_TRUE(DataFile("gateway-router-state.json"));

    // Other modes are refused as well: "auto" gets the same answer as "gateway", and the status
    // stays at the failed teardown.
    for (const char* mode : {"gateway", "auto"}) {
      const ChildReply refused = child.Up(mode);
      EXPECT_THAT(refused.error, HasSubstr("非热点模式 cleanup 尚未完成")) << mode;
      EXPECT_EQ(refused.status["step"], "teardown_failed");
      EXPECT_EQ(refused.status["error_code"], "gateway_cleanup_failed");
    }

    // The test clears no fault before this second stop, so it relies on the injected one having
    // been used up by the first.
    const ChildReply down = child.Down();
    EXPECT_EQ(down.error, "");
    EXPECT_EQ(down.status["state"], "off");
    const std::vector<std::string> all = child.Operations("gateway_cleanup");
    // Exactly two entries since the mark, the failure with its stage and then the success, which
    // also shows that the two refused connects ran no cleanup of their own.
    EXPECT_THAT(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(cleanups), all.end()),
        ElementsAre(std::string("failed gateway_cleanup_failed:") + c.stage, "ok user_down"));
    ExpectMachineRestored(c.name);
  }
  EXPECT_EQ(child.Quit(), 0);
}

}  // namespace
}  // namespace vx::wifi::e2e
