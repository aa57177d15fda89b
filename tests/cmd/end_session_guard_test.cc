// The end-session guard starts its action once, on a task of its own, and
// returns at once, however many threads trigger it together: over a real
// controller that is one disconnect, with no "app_exited" and no flush.
#include "vx-engine/end_session_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "devservice/log_routes.h"
#include "devservice/service.h"
#include "support/sim_machine.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/spool.h"
#include "vx-engine/controller_options.h"
#include "wifi/controller/controller.h"
#include "wifi/controller/status.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

// Counts the calls of its action, each held until Release. The action
// keeps the record alive: a guard's action may still be returning from its
// wait when the test that made it has ended.
struct HeldAction : std::enable_shared_from_this<HeldAction> {
  std::mutex mu;
  std::condition_variable changed;
  int calls = 0;
  bool released = false;

  std::function<void()> Action() {
    return [self = shared_from_this()] {
      HeldAction& h = *self;
      std::unique_lock lock(h.mu);
      ++h.calls;
      h.changed.notify_all();
      h.changed.wait(lock, [&] { return h.released; });
    };
  }
  bool WaitForCalls(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return calls >= n; });
  }
  int Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
};

TEST(EndSessionGuardTest, ManyTriggersAtOnceStartTheActionOnceAndNoneWaitsForIt) {
  auto held = std::make_shared<HeldAction>();
  auto guard = NewEndSessionGuard(held->Action());
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      guard->Trigger();  // returns although the action is held
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(held->WaitForCalls(1));
  guard->Trigger();
  // A second start would run as soon as its thread did: give it time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(held->Calls(), 1);
  held->Release();
  NewEndSessionGuard({})->Trigger();  // no action: nothing to start
}

TEST(EndSessionGuardTest, TwoThreadsAtOnceDisconnectTheControllerOnceWithoutAppExitedOrFlush) {
  vx::testing::ScopedSimMachine machine;
  auto started = devservice::Service::Start();
  ASSERT_TRUE(started.ok()) << started.error().text();
  devservice::Service& service = **started;
  RunFlags flags;
  flags.server = service.base_url();
  wifi::Options o = ControllerOptionsOf(flags, "m-guard0001");
  auto teardowns = std::make_shared<HeldAction>();
  teardowns->Release();
  // A PC with a Wi-Fi adapter, so the connect runs the scripted bring-up.
  o.seams.steps.modern_hardware_probe = [](const Context&) {
    return wifi::ModernHardwareProbeResult{
        .physical_count = 1, .winrt_count = 1, .winrt_access = "allowed"};
  };
  o.seams.steps.bring_up = [](const Context&) { return Error(); };
  o.seams.steps.teardown = [teardowns](std::string_view reason) {
    EXPECT_EQ(reason, "user_down");
    teardowns->Action()();
    return Error();
  };
  std::shared_ptr<wifi::Controller> ctl = wifi::Controller::New(std::move(o));
  ASSERT_FALSE(ctl->Up());
  ASSERT_EQ(wifi::StatusJson(ctl->Status())["state"], "on");

  auto down_done = std::make_shared<HeldAction>();
  down_done->Release();
  auto guard = NewEndSessionGuard([ctl, down_done] {
    (void)ctl->Down();
    down_done->Action()();
  });
  std::barrier start(2);
  std::thread a([&] {
    start.arrive_and_wait();
    guard->Trigger();
  });
  std::thread b([&] {
    start.arrive_and_wait();
    guard->Trigger();
  });
  a.join();
  b.join();
  ASSERT_TRUE(down_done->WaitForCalls(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(teardowns->Calls(), 1);
  EXPECT_EQ(down_done->Calls(), 1);
  EXPECT_EQ(wifi::StatusJson(ctl->Status())["state"], "off");

  // Nothing recorded "app_exited": the reporter still takes its one.
  auto spooled = fs::ReadFile(telemetry::DefaultFunnelSpoolPath(telemetry::DefaultSpoolPath()));
  EXPECT_TRUE(!spooled.ok() || spooled->find("app_exited") == std::string::npos);
  for (const auto& r : service.RequestsTo(devservice::kFunnelLogPath)) {
    EXPECT_EQ(r.body.find("app_exited"), std::string::npos);
  }
  auto exited = ctl->Telemetry().EmitFunnel(
      "app_exited",
      {{"last_screen", "support"}, {"terminal_stage", "unknown"}, {"uptime_bucket", "unknown"}});
  ASSERT_TRUE(exited.ok()) << exited.error().text();
  EXPECT_NE(*exited, "");
}

}  // namespace
}  // namespace vx::cmd
