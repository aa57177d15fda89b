/*
 * Brings a child controller's connect to one chosen point and afterwards returns the simulated
 * machine to its usual behaviour. SetUp prepares the PC and takes its digest, ReachPoint arms the
 * stop and starts the connect, and SettleAfterPoint undoes faults and delays. A point is tried as
 * a step first, then as a held call, then as a slow hotspot start; with none of these the connect
 * must finish with the state "on".
 */
#include "bring_up_points.h"

#include <chrono>
#include <thread>

#include "e2e_sessions.h"
#include "support/sim_machine.h"
#include "win/sim/winrt/tethering_testing.h"

namespace vx::wifi::e2e {
namespace {

using namespace std::chrono_literals;

// Long enough to see the start issued and the hotspot still on its way.
constexpr auto kSlowStart = 3s;
// The machine's own.
constexpr auto kUsualStart = 200ms;
constexpr auto kUsualStop = 200ms;

win::TetheringOperationalState HotspotState() {
  return win::sim::HotspotNow().value_or(win::sim::HotspotView{}).state;
}

// Polls every 10 ms and gives up after 120 s. With no hotspot to view, `done` is asked about a
// default view.
bool AwaitHotspot(bool (*done)(const win::sim::HotspotView&)) {
  for (auto until = std::chrono::steady_clock::now() + 120s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (done(win::sim::HotspotNow().value_or(win::sim::HotspotView{}))) return true;
  }
  return false;
}

}  // namespace

void BringUpPointTest::SetUp() {
  E2eTest::SetUp();
  if (HasFatalFailure() || GetParam().backend != "legacy") return;
  PrepareLegacyPc(pc_);
  if (HasFatalFailure()) return;
  // Read when the child's controller is made.
  if (GetParam().sharing) vx::testing::SetEnvironment("VX_USE_ICS", "1");
  // Taken last, so the preparation above belongs to the baseline.
  before_ = MachineDigest();
}

ChildConfig ConfigFor(const BringUpPoint& p) { return {.backend = p.backend, .hold_step = p.step}; }

void ReachPoint(ControllerChild& child, const BringUpPoint& p) {
  if (!p.step.empty()) {
    child.StartUp(p.connect);
    ASSERT_TRUE(child.AwaitHeld()) << "never reached " << p.step;
  } else if (p.held) {
    // Armed before the connect starts, or the call could pass before the hold exists.
    win::sim::InjectFault(*p.held);
    child.StartUp(p.connect);
    ASSERT_TRUE(win::sim::WaitForHeldCalls(p.held->function, 1, 120s))
        << "never called " << p.held->function;
  } else if (p.hotspot_starting) {
    ASSERT_TRUE(win::sim::SetTetheringDelays(kSlowStart, kUsualStop));
    child.StartUp(p.connect);
    ASSERT_TRUE(AwaitHotspot([](const win::sim::HotspotView& h) {
      return h.starts > 0 && h.state == win::TetheringOperationalState_InTransition;
    })) << "the hotspot's start was never issued";
  } else {
    const ChildReply up = child.Up(p.connect);
    ASSERT_EQ(up.error, "");
    ASSERT_EQ(up.status["state"], "on");
  }
}

void SettleAfterPoint() {
  win::sim::ClearFaults();
  EXPECT_TRUE(AwaitHotspot([](const win::sim::HotspotView& h) {
    return h.state != win::TetheringOperationalState_InTransition;
  })) << "the hotspot stays in transition: "
      << HotspotState();
  EXPECT_TRUE(win::sim::SetTetheringDelays(kUsualStart, kUsualStop));
}

}  // namespace vx::wifi::e2e
