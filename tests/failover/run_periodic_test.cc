// Re-probes on a driven clock: failures in a row are counted, a pass
// resets the count, the third failure in a row runs the selection again,
// and whatever that finds the count starts again from zero.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "driven_clock.h"
#include "failover/manager.h"
#include "failover/node_identity.h"
#include "scripted_local_api.h"

namespace vx::failover {
namespace {

// Runs the periodic loop on a thread of its own and steers it from the test by moving a driven
// clock. Before a tick the test sets which members pass the time probe; the loop then probes the
// member the selector is on and reports events, which a callback stores under a mutex. The
// recorded events are compared after the loop has been cancelled and joined. A second test lets
// the selector read itself fail.
TEST(RunPeriodicTest, TheFailureCountAcrossPassesAndFailovers) {
  testing::ScriptedLocalApi api;
  api.SetMembers({"a", "b"}, "a");
  testing::DrivenClock driven;
  std::mutex mu;
  std::set<std::string> udp_ok;
  std::vector<ProbeEvent> events;
  auto m = NewWithConfig(api.address(), "gen-2", {}, {}, driven.clock());
  m->set_console([](std::string_view) {});
  m->set_udp_probe([&](const Context&) -> Result<SteadyDuration> {
    std::lock_guard lock(mu);
    // The answer depends on the selector's current member, so switching members changes the
    // result. The API's own mutex is taken inside mu; the API never takes mu, so the order cannot
    // turn round.
    if (udp_ok.count(api.now())) return SteadyDuration(std::chrono::milliseconds(3));
    return MakeError("udp failed");
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread run([&, run_ctx = ctx] {
    m->RunPeriodic(run_ctx, nullptr, [&](ProbeEvent e) {
      std::lock_guard lock(mu);
      // The selection's probes of single members are dropped, which leaves the re-probes and the
      // steps of the failover.
      if (e.step != "node_probe_http" && e.step != "node_probe_udp") events.push_back(std::move(e));
    });
  });
  // The loop has to be asleep on the driven clock before the first tick moves it.
  ASSERT_TRUE(driven.WaitAsleep(1));
  auto tick = [&](std::set<std::string> ok) {
    {
      // The lock ends before the tick, because the time probe and the event callback need mu while
      // the loop works.
      std::lock_guard lock(mu);
      udp_ok = std::move(ok);
    }
    ASSERT_TRUE(driven.Tick(std::chrono::seconds(60)));
  };
  tick({});     // 1
  tick({});     // 2
  tick({"a"});  // a pass: back to 0
  tick({});     // 1
  tick({});     // 2
  // The selector is still on "a", so this re-probe fails although "b" would pass. That third
  // failure starts the selection, which tries "a" again and then "b".
  tick({"b"});  // 3: the selection finds b
  EXPECT_EQ(api.now(), "b");
  tick({});  // 1 again
  tick({});  // 2
  tick({});  // 3: the selection finds none
  cancel();
  run.join();
  // Read after the join, so the loop can no longer change it.
  EXPECT_EQ(m->consecutive_fail(), 0);

  const std::string ha = HashNodeTag("a"), hb = HashNodeTag("b");
  auto periodic = [&](const std::string& h, int n) {
    return ProbeEvent{.step = "periodic_probe",
                      .ok = false,
                      .node_hash = h,
                      .node_id = h,
                      .config_generation_id = "gen-2",
                      .exec_state = kCompleted,
                      .failure_class = "udp_failed",
                      .error_code = "udp_failed",
                      .consecutive_fail = n};
  };
  auto start = [&](const std::string& h) {
    return ProbeEvent{.step = "failover_start",
                      .ok = true,
                      .node_hash = h,
                      .node_id = h,
                      .config_generation_id = "gen-2",
                      .exec_state = kStarted,
                      .consecutive_fail = 3};
  };
  // Both members answer the default delay of 10 ms, and a tie keeps their order: "a" has rank 1
  // and "b" rank 2. The 3 ms are the time probe's answer.
  ProbeEvent selected{.step = "node_selected",
                      .ok = true,
                      .node_hash = hb,
                      .node_id = hb,
                      .config_generation_id = "gen-2",
                      .exec_state = kCompleted,
                      .rank = 2,
                      .latency_ms = 3,
                      .http_delay_ms = 10};
  ProbeEvent success{.step = "switch_success",
                     .ok = true,
                     .node_hash = hb,
                     .node_id = hb,
                     .config_generation_id = "gen-2",
                     .exec_state = kCompleted,
                     .attempted = 2,
                     .old_node_hash = ha,
                     .new_node_hash = hb};
  // new_node_hash stays empty because nothing was chosen.
  ProbeEvent failed{.step = "switch_failed",
                    .ok = false,
                    .node_hash = hb,
                    .node_id = hb,
                    .config_generation_id = "gen-2",
                    .exec_state = kCompleted,
                    .error_code = "no_usable_node",
                    .attempted = 5,
                    .old_node_hash = hb};
  // Ten ticks give thirteen events: nine failed re-probes, three more for the switch to "b" less
  // its re-probe, and two for the failed selection. The pass on the third tick adds none.
  const std::vector<ProbeEvent> want = {
      periodic(ha, 1), periodic(ha, 2), periodic(ha, 1), periodic(ha, 2), periodic(ha, 3),
      start(ha),       selected,        success,         periodic(hb, 1), periodic(hb, 2),
      periodic(hb, 3), start(hb),       failed};
  std::lock_guard lock(mu);
  // Stops here on a wrong count, since the loop below indexes both lists by the size of want.
  ASSERT_EQ(events.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(events[i], want[i]) << "event " << i;
}

// When the selector cannot be read there is no member to name, so the event has an empty hash and
// the class "control_plane".
TEST(RunPeriodicTest, AnUnreadableSelectorIsAFailureOfNoNode) {
  testing::ScriptedLocalApi api;
  api.SetMembers({"a"}, "a");
  api.SetSelectorStatus(500);
  testing::DrivenClock driven;
  std::mutex mu;
  std::vector<ProbeEvent> events;
  auto m = NewWithConfig(api.address(), "g", {}, {}, driven.clock());
  m->set_console([](std::string_view) {});
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread run([&, run_ctx = ctx] {
    m->RunPeriodic(run_ctx, nullptr, [&](ProbeEvent e) {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    });
  });
  ASSERT_TRUE(driven.WaitAsleep(1));
  ASSERT_TRUE(driven.Tick(std::chrono::seconds(60)));
  // One tick makes one failure, below the three that start a selection, so a single event is
  // expected.
  cancel();
  run.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error_code, "selector_read");
  EXPECT_EQ(events[0].failure_class, "control_plane");
  EXPECT_EQ(events[0].node_hash, "");
}

}  // namespace
}  // namespace vx::failover
