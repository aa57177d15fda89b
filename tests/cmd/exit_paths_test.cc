// Every way out of the app and headless Wi-Fi modes that needs no window,
// in children that assemble each mode's tail over a real controller: the
// exit code, one disconnect run to its end (the tunnel's adapter and
// journal gone) and the telemetry each way gives: the fallback
// "app_exited" in app mode only, the page's own instead when it sent one,
// none in headless Wi-Fi. A second console event is answered at once and
// changes nothing; an exit action that overruns its limit is abandoned
// and the next start's recovery removes what it left; a flush against a
// silent service gives up at its limit and the next start sends what
// stayed in the spool.
#include "vx-engine/exit_paths.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/fs.h"
#include "cmd/exit_tail.h"
#include "devservice/log_routes.h"
#include "support/control_api_client.h"
#include "support/own_netns.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/spool.h"
#include "vx-engine/controller_options.h"
#include "wifi/controller/controller.h"
#include "wifi/controller/status.h"
#include "win/console.h"
#include "win/sim/console/console_testing.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;
using testing::ModeTail;

enum class Way { kInterrupt, kExitRequest, kPageExitThenRequest, kDuration, kConsole };

// The host status of a process the console ended.
constexpr int kConsoleEnded = -win::sim::kConsoleEndSignal;

// The one disconnect that undid the tunnel ran to its end, and the
// machine holds nothing of it.
void ExpectOneTeardownToItsEnd(const ModeTail& tail) {
  EXPECT_EQ(tail.Count("teardown user_down connected"), 1) << tail.Last();
  EXPECT_GE(tail.Count("teardown-done user_down"), 1) << tail.Last();
  EXPECT_FALSE(testing::TunAdapterPresent());
  EXPECT_FALSE(testing::TunJournalPresent());
}

struct WayOut {
  const char* name;
  Way way;
  win::DWORD console_event = 0;
  int exit_code = 0;
  std::vector<std::string> app_exited;  // by last screen
};

void RunWaysOut(const std::string& mode, const std::vector<WayOut>& ways) {
  for (const WayOut& c : ways) {
    SCOPED_TRACE(c.name);
    ModeTail tail({.mode = mode, .duration = c.way == Way::kDuration ? 1500ms : 0ms});
    ASSERT_TRUE(tail.Ready());
    switch (c.way) {
      case Way::kInterrupt:
        ASSERT_EQ(::kill(tail.pid(), SIGINT), 0);
        break;
      case Way::kPageExitThenRequest:
        EXPECT_EQ(testing::PostPageAppExited(tail.api()), 200);
        [[fallthrough]];
      case Way::kExitRequest:
        EXPECT_EQ(vx::testing::CallControlApi(tail.api(), "POST", "/exit").status, 200);
        break;
      case Way::kDuration:
        break;
      case Way::kConsole: {
        win::sim::ConsoleEventAnswer answer =
            win::sim::SendConsoleEvent(tail.pid(), c.console_event, 30s);
        EXPECT_TRUE(answer.delivered);
        break;
      }
    }
    EXPECT_EQ(tail.WaitForEnd(), c.exit_code) << tail.Last();
    ExpectOneTeardownToItsEnd(tail);
    EXPECT_EQ(tail.Printed("[vx-engine] 收到退出信号"), c.way == Way::kInterrupt && mode == "app");
    EXPECT_EQ(testing::AppExitedScreens(tail.service()), c.app_exited);
  }
}

TEST(ExitPathsTest, EachWayOutOfAppModeRunsOneDisconnectToItsEndAfterOneAppExited) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  RunWaysOut(
      "app",
      {
          {"interrupt in the browser fallback", Way::kInterrupt, 0, 0, {"support"}},
          {"the page's exit request", Way::kExitRequest, 0, 0, {"support"}},
          {"the page's own app_exited, then its exit request",
           Way::kPageExitThenRequest,
           0,
           0,
           {"connected"}},
          {"console close", Way::kConsole, win::CTRL_CLOSE_EVENT, kConsoleEnded, {"support"}},
          {"log-off", Way::kConsole, win::CTRL_LOGOFF_EVENT, kConsoleEnded, {"support"}},
          {"shutdown", Way::kConsole, win::CTRL_SHUTDOWN_EVENT, kConsoleEnded, {"support"}},
      });
}

TEST(ExitPathsTest, EachWayOutOfHeadlessWifiRunsOneDisconnectToItsEndWithoutAppExited) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  RunWaysOut("wifi", {
                         {"interrupt", Way::kInterrupt},
                         {"duration", Way::kDuration},
                         {"console close", Way::kConsole, win::CTRL_CLOSE_EVENT, kConsoleEnded},
                         {"log-off", Way::kConsole, win::CTRL_LOGOFF_EVENT, kConsoleEnded},
                         {"shutdown", Way::kConsole, win::CTRL_SHUTDOWN_EVENT, kConsoleEnded},
                     });
}

TEST(ExitPathsTest, ASecondConsoleEventIsAnsweredAtOnceAndChangesNothing) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  ModeTail tail({.mode = "app"});
  ASSERT_TRUE(tail.Ready());
  // The first close's disconnect is held where it closes the adapter.
  win::sim::InjectFault({.function = "WintunCloseAdapter", .hold = true});
  std::thread first(
      [&] { (void)win::sim::SendConsoleEvent(tail.pid(), win::CTRL_CLOSE_EVENT, 0ms); });
  ASSERT_TRUE(win::sim::WaitForHeldCalls("WintunCloseAdapter", 1, 60s));
  const auto sent = std::chrono::steady_clock::now();
  win::sim::ConsoleEventAnswer second =
      win::sim::SendConsoleEvent(tail.pid(), win::CTRL_SHUTDOWN_EVENT, 10s);
  EXPECT_EQ(second.handled, std::optional<bool>(true));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
  ASSERT_EQ(::kill(tail.pid(), 0), 0) << "the second event ended nothing";
  win::sim::ReleaseHeldCalls("WintunCloseAdapter");
  first.join();
  EXPECT_EQ(tail.WaitForEnd(), kConsoleEnded);
  ExpectOneTeardownToItsEnd(tail);
  EXPECT_EQ(testing::AppExitedScreens(tail.service()), std::vector<std::string>{"support"});
  win::sim::ClearFaults();
}

TEST(ExitPathsTest, AnExitActionThatOverrunsItsLimitIsAbandonedAndTheNextStartRecovers) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  ModeTail tail({.mode = "wifi", .limits = {.action = 300ms}});
  ASSERT_TRUE(tail.Ready());
  win::sim::InjectFault({.function = "WintunCloseAdapter", .hold = true});
  const auto sent = std::chrono::steady_clock::now();
  win::sim::ConsoleEventAnswer answer =
      win::sim::SendConsoleEvent(tail.pid(), win::CTRL_CLOSE_EVENT, 30s);
  EXPECT_EQ(answer.handled, std::optional<bool>(true)) << "answered once the limit was up";
  EXPECT_EQ(tail.WaitForEnd(), kConsoleEnded);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
  EXPECT_EQ(tail.Count("teardown-done user_down"), 0) << "abandoned in the middle";
  win::sim::ClearFaults();
  ASSERT_TRUE(testing::TunAdapterPresent()) << "the held disconnect left the tunnel";

  // The next start's offline recovery.
  RunFlags flags;
  flags.server = tail.service().base_url();
  auto next = wifi::Controller::New(ControllerOptionsOf(flags, "m-exit0001"));
  EXPECT_EQ(wifi::StatusJson(next->Status())["state"], "off");
  EXPECT_FALSE(testing::TunAdapterPresent());
  EXPECT_FALSE(testing::TunJournalPresent());
}

TEST(ExitPathsTest, AFlushAgainstASilentServiceIsDeferredToTheSpoolAndSentByTheNextStart) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  ModeTail tail({.mode = "app", .limits = {.flush = 500ms}});
  ASSERT_TRUE(tail.Ready());
  devservice::Service& service = tail.service();
  const auto silent = devservice::ScriptedAnswer::Status(200).WithDelay(4s);
  service.SetDefault(devservice::kFunnelLogPath, silent);
  service.SetDefault(devservice::kEngineLogPath, silent);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(vx::testing::CallControlApi(tail.api(), "POST", "/exit").status, 200);
  EXPECT_EQ(tail.WaitForEnd(), 0);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, 15s);
  ExpectOneTeardownToItsEnd(tail);
  EXPECT_TRUE(tail.Printed("[vx-engine] telemetry flush deferred to spool replay: "))
      << tail.Last();
  auto spooled = fs::ReadFile(telemetry::DefaultFunnelSpoolPath(telemetry::DefaultSpoolPath()));
  ASSERT_TRUE(spooled.ok()) << spooled.error().text();
  EXPECT_NE(spooled->find("app_exited"), std::string::npos);

  devservice::HostLogRoutes(service);
  const std::size_t heard = testing::AppExitedUploads(service).size();
  RunFlags flags;
  flags.server = service.base_url();
  auto next = wifi::Controller::New(ControllerOptionsOf(flags, "m-exit0001"));
  // As app mode starts: with its telemetry token the reporter uploads what
  // its spool holds.
  next->PrimeTelemetryToken();
  std::vector<std::string> screens;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    screens = testing::AppExitedUploads(service);
    if (screens.size() > heard) break;
  }
  auto [ctx, cancel] = WithTimeout(Context(), 10s);
  EXPECT_FALSE(next->FlushTelemetry(ctx));
  screens = testing::AppExitedUploads(service);
  // The ended run's own upload may still be read by the service after the
  // count above, so the spool proves who sent it: only the next start can
  // have taken the acknowledged event out of it.
  ASSERT_GT(screens.size(), heard) << ::testing::PrintToString(screens);
  EXPECT_EQ(screens.back(), "support");
  auto left = fs::ReadFile(telemetry::DefaultFunnelSpoolPath(telemetry::DefaultSpoolPath()));
  EXPECT_TRUE(!left.ok() || left->find("app_exited") == std::string::npos) << *left;
}

}  // namespace
}  // namespace vx::cmd
