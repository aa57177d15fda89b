// The console's control events: handlers run newest first until one takes
// the event; the host's interrupt and terminate signals arrive as Ctrl+C
// and Ctrl+Break, which end the process only when no handler takes them;
// a close, log-off or shutdown ends it once the first such event's
// handlers are done, or when the machine's limit is up.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/console.h"
#include "win/errors.h"
#include "win/processes/process_helpers.h"
#include "win/sim/console/console_testing.h"
#include "win/wait.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

// What each handler of the child does, oldest first: "yes" or "no" (its
// answer), "hang" (never returns), "slow-once" (its first call takes
// 600 ms, then it answers yes).
std::vector<std::string> behaviours;

template <int I>
bool Handler(DWORD type) {
  std::printf("handler %d %u\n", I, type);
  std::fflush(stdout);
  const std::string& b = behaviours.at(I);
  if (b == "hang") {
    for (;;) std::this_thread::sleep_for(1h);
  }
  if (b == "slow-once") {
    static std::atomic<int> calls{0};
    if (calls++ == 0) std::this_thread::sleep_for(600ms);
    return true;
  }
  return b == "yes";
}
constexpr PHANDLER_ROUTINE kHandlers[] = {&Handler<0>, &Handler<1>, &Handler<2>};

VX_TEST_CHILD(console_handlers) {
  behaviours = args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (SetConsoleCtrlHandler(kHandlers[i], true) != 0) return 3;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1h);
}

class ConsoleCtrlTest : public vx::testing::SimMachineTest {
 protected:
  testing::StartedChild Start(const std::vector<std::string>& handlers) {
    testing::StartedChild child = testing::StartTestChild("console_handlers", handlers, 0);
    EXPECT_EQ(child.error, 0u);
    EXPECT_EQ(testing::ReadLine(child.output.get()), "ready");
    return child;
  }
  static bool StillRuns(const testing::StartedChild& child) {
    return WaitForSingleObject(child.process.get(), 0).value == WAIT_TIMEOUT;
  }
};

TEST_F(ConsoleCtrlTest, AnEventRunsTheHandlersNewestFirstUntilOneTakesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> handlers;
    DWORD event;
    std::vector<std::string> calls;  // the handler lines, in order
    bool handled;
    bool ends;  // the process ends afterwards
  };
  const Case cases[] = {
      {"a close taken by the newest",
       {"yes", "yes"},
       CTRL_CLOSE_EVENT,
       {"handler 1 2"},
       true,
       true},
      {"a log-off passed on",
       {"yes", "no"},
       CTRL_LOGOFF_EVENT,
       {"handler 1 5", "handler 0 5"},
       true,
       true},
      {"a shutdown nobody takes", {"no"}, CTRL_SHUTDOWN_EVENT, {"handler 0 6"}, false, true},
      {"Ctrl+C taken",
       {"no", "yes", "no"},
       CTRL_C_EVENT,
       {"handler 2 0", "handler 1 0"},
       true,
       false},
      {"Ctrl+Break nobody takes", {"no"}, CTRL_BREAK_EVENT, {"handler 0 1"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StartedChild child = Start(c.handlers);
    sim::ConsoleEventAnswer answer = sim::SendConsoleEvent(child.pid, c.event, 10s);
    EXPECT_TRUE(answer.delivered);
    EXPECT_EQ(answer.handled, std::optional<bool>(c.handled));
    for (const std::string& call : c.calls) EXPECT_EQ(testing::ReadLine(child.output.get()), call);
    if (c.ends) {
      EXPECT_EQ(testing::WaitForExitCode(child.process.get()), STATUS_CONTROL_C_EXIT);
    } else {
      EXPECT_TRUE(StillRuns(child));
      EXPECT_EQ(TerminateProcess(child.process.get(), 7), 0u);
    }
  }
}

TEST_F(ConsoleCtrlTest, TheHostsSignalsArriveAsCtrlCAndCtrlBreak) {
  struct Case {
    int signal;
    std::vector<std::string> handlers;
    std::string call;
    bool ends;
  };
  const Case cases[] = {
      {SIGINT, {"yes"}, "handler 0 0", false},
      {SIGTERM, {"yes"}, "handler 0 1", false},
      {SIGINT, {"no"}, "handler 0 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    testing::StartedChild child = Start(c.handlers);
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid), c.signal), 0);
    EXPECT_EQ(testing::ReadLine(child.output.get()), c.call);
    if (c.ends) {
      EXPECT_EQ(testing::WaitForExitCode(child.process.get()), STATUS_CONTROL_C_EXIT);
      continue;
    }
    // A second one is taken too: the process lives on.
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid), c.signal), 0);
    EXPECT_EQ(testing::ReadLine(child.output.get()), c.call);
    EXPECT_TRUE(StillRuns(child));
    EXPECT_EQ(TerminateProcess(child.process.get(), 7), 0u);
  }
}

TEST_F(ConsoleCtrlTest, AHandlerThatNeverReturnsIsCutOffAtTheMachinesLimit) {
  ASSERT_TRUE(sim::SetConsoleEndLimit(300ms));
  testing::StartedChild child = Start({"hang"});
  const auto sent = std::chrono::steady_clock::now();
  sim::ConsoleEventAnswer answer = sim::SendConsoleEvent(child.pid, CTRL_CLOSE_EVENT, 10s);
  EXPECT_TRUE(answer.delivered);
  EXPECT_EQ(answer.handled, std::nullopt) << "the process ended first";
  EXPECT_EQ(testing::WaitForExitCode(child.process.get()), STATUS_CONTROL_C_EXIT);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
}

TEST_F(ConsoleCtrlTest, ALaterCloseIsAnsweredWhileTheFirstOnesHandlersDecideTheEnd) {
  testing::StartedChild child = Start({"slow-once"});
  std::thread first([&] { (void)sim::SendConsoleEvent(child.pid, CTRL_CLOSE_EVENT, 10s); });
  EXPECT_EQ(testing::ReadLine(child.output.get()), "handler 0 2");
  sim::ConsoleEventAnswer second = sim::SendConsoleEvent(child.pid, CTRL_LOGOFF_EVENT, 10s);
  EXPECT_EQ(second.handled, std::optional<bool>(true));
  EXPECT_EQ(testing::ReadLine(child.output.get()), "handler 0 5");
  EXPECT_TRUE(StillRuns(child)) << "only the first close's end is the process's";
  first.join();
  EXPECT_EQ(testing::WaitForExitCode(child.process.get()), STATUS_CONTROL_C_EXIT);
}

// In a child of its own: a handler added here would stay this test
// process's and keep the interrupt signals from its later children.
VX_TEST_CHILD(console_remove) {
  const DWORD steps[][2] = {
      {SetConsoleCtrlHandler(nullptr, true), ERROR_INVALID_PARAMETER},
      {SetConsoleCtrlHandler(kHandlers[2], false), ERROR_INVALID_PARAMETER},
      {SetConsoleCtrlHandler(kHandlers[2], true), 0},
      {SetConsoleCtrlHandler(kHandlers[2], true), 0},
      {SetConsoleCtrlHandler(kHandlers[2], false), 0},
      {SetConsoleCtrlHandler(kHandlers[2], false), 0},
      {SetConsoleCtrlHandler(kHandlers[2], false), ERROR_INVALID_PARAMETER},
  };
  for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
    if (steps[i][0] != steps[i][1]) return 10 + i;
  }
  return 0;
}

TEST_F(ConsoleCtrlTest, RemovingTakesTheNewestRegistrationAndRefusesAStranger) {
  EXPECT_EQ(vx::testing::RunChild("console_remove"), 0);
}

}  // namespace
}  // namespace vx::win
