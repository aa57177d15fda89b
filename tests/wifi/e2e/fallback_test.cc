// A hotspot connect in "auto" on a PC whose Mobile Hotspot cannot take the
// session: the Wi-Fi has no 2.4 GHz band, or the TUN's profile may not be
// shared. The modern attempt fails, is torn down and proven clean, and the
// hosted network takes over: the headset leases and its traffic goes
// through the tunnel, and a disconnect leaves the PC as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "controller_child.h"
#include "e2e_fixture.h"
#include "e2e_sessions.h"
#include "headset_traffic.h"
#include "win/sim/stations/stations_testing.h"
#include "win/sim/winrt/tethering_testing.h"
#include "winnet/adapter.h"

namespace vx::wifi::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

struct FallbackCase {
  std::string code;
  // Declared on the fresh PC, before its digest.
  std::function<bool()> declare_pc;
  // The step the attempt is held at for `declare_held`; "" for none.
  std::string hold_step;
  std::function<bool()> declare_held;
};

void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.code; }

// The profile the hotspot would share exists only once the engine's TUN
// does.
bool DisableTunTethering() {
  auto tun = winnet::FindAdapter("vudud");
  return tun.ok() &&
         win::sim::SetTetheringCapability(tun->guid, win::TetheringCapability_DisabledByOperator);
}

std::vector<FallbackCase> Cases() {
  return {
      {.code = "band_unsupported",
       .declare_pc =
           [] { return win::sim::SetSupportedBands({win::TetheringWiFiBand_FiveGigahertz}); }},
      {.code = "capability_disabled",
       .hold_step = "modern_hotspot_start",
       .declare_held = DisableTunTethering},
  };
}

class FallbackTest : public E2eTest, public ::testing::WithParamInterface<FallbackCase> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    PrepareLegacyPc(pc_);
    if (HasFatalFailure()) return;
    if (GetParam().declare_pc) {
      ASSERT_TRUE(GetParam().declare_pc());
    }
    before_ = MachineDigest();
  }
};

// Each controller event as "operation outcome reason", in order.
std::vector<std::string> EventLines(const ControllerChild& child) {
  std::vector<std::string> out;
  for (const json& e : child.controller_events()) {
    out.push_back(e.value("operation", "") + " " + e.value("outcome", "") + " " +
                  e.value("reason", ""));
  }
  return out;
}

TEST_P(FallbackTest, AModernStartTheHotspotRefusesFallsBackToTheHostedNetwork) {
  const FallbackCase& c = GetParam();
  ControllerChild child(world_, {.backend = "auto", .hold_step = c.hold_step});
  ASSERT_TRUE(child.started());
  child.StartUp("hotspot");
  if (!c.hold_step.empty()) {
    ASSERT_TRUE(child.AwaitHeld());
    ASSERT_TRUE(c.declare_held());
    child.Release();
  }
  const ChildReply up = child.AwaitUp();
  ASSERT_TRUE(up.received);
  ASSERT_EQ(up.error, "");
  EXPECT_EQ(up.status["state"], "on");
  EXPECT_EQ(up.status["backend"], "legacy");
  EXPECT_EQ(up.status["hotspot_on"], true);
  EXPECT_EQ(up.status["engine"]["state"], "connected");
  EXPECT_THAT(child.ReadyBackends(), ElementsAre("legacy_hosted_network"));
  EXPECT_EQ(win::sim::HotspotNow().value_or(win::sim::HotspotView{}).state,
            win::TetheringOperationalState_Off);

  // The modern attempt, then its teardown, then the hand-off once its
  // cleanup was proven, then the legacy attempt from its residue pre-heal.
  const std::vector<std::string>& steps = child.steps();
  const auto at = [&](const std::string& step) {
    return std::find(steps.begin(), steps.end(), step) - steps.begin();
  };
  EXPECT_THAT(steps, IsSupersetOf({"modern_recovery", "dataplane", "modern_hotspot_start",
                                   "preheal_residue", "legacy_hotspot_preflight", "dhcp_preflight",
                                   "hotspot_start", "bypass_setup"}));
  EXPECT_LT(at("modern_hotspot_start"), at("preheal_residue"));
  const std::vector<std::string> events = EventLines(child);
  const auto event = [&](const std::string& line) {
    return std::find(events.begin(), events.end(), line) - events.begin();
  };
  ASSERT_LT(event("fallback start " + c.code), static_cast<std::ptrdiff_t>(events.size()))
      << ::testing::PrintToString(events);
  EXPECT_LT(event("modern_release_pins ok modern_start_failed"), event("fallback start " + c.code))
      << ::testing::PrintToString(events);

  ASSERT_TRUE(win::sim::AddStation({.name = kHeadset, .mac = kHeadsetMac}));
  const ChildReply lease = child.Lease(kHeadset, kHeadsetMac);
  ASSERT_EQ(lease.error, "") << lease.body.dump();
  EXPECT_EQ(lease.body["address"], "192.168.137.100");
  EXPECT_EQ(lease.body["router"], "192.168.137.1");
  EXPECT_EQ(lease.body["dns"], "8.8.8.8");
  EXPECT_EQ(child.AwaitClients(1).status["clients"], 1);
  ExpectHeadsetCarried(64 << 10, 3);
  ExpectHotspotDisconnectRestores(child);
}

INSTANTIATE_TEST_SUITE_P(Refusals, FallbackTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FallbackCase>& param) {
                           return param.param.code;
                         });

}  // namespace
}  // namespace vx::wifi::e2e
