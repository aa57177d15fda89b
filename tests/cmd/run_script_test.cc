// scripts/run.sh without arguments, with this build's programs: the
// development service prepares a fresh simulated PC, the engine connects
// through the peers the script started, and an interrupt of the script's
// process group (Ctrl-C) brings the engine down and ends everything the
// script started. An engine killed while connected leaves its adapter, and
// the next run connects all the same. Each test runs in a network
// namespace of its own: the script's configuration names the proxy
// engine's local API 127.0.0.1:9090, which engines of other tests on the
// host take too, and a run that waits out a TUN retry between its port
// check and its bind would lose the port to them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/context.h"
#include "support/child_process.h"
#include "support/loopback_services.h"
#include "support/own_netns.h"
#include "support/sim_machine.h"
#include "winnet/adapter.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

// The engine under the sanitizers, with a whole node selection before it
// connects: patient.
constexpr auto kPatience = 120s;

// The script in a process group of its own, as a terminal runs a command.
VX_TEST_CHILD(run_script) {
  ::setpgid(0, 0);
  ::setenv("VX_RUN_BUILD", VX_BUILD_DIR, 1);
  const char* argv[] = {"bash", VX_RUN_SCRIPT, nullptr};
  ::execv("/bin/bash", const_cast<char* const*>(argv));
  return 127;
}

bool Accepts(int port) { return vx::testing::LoopbackAccepts(static_cast<std::uint16_t>(port)); }

class RunScriptTest : public vx::testing::SimMachineTest {};

// A test that fails midway still lets the script stop what it started.
struct TerminateOnExit {
  vx::testing::RunningChild& script;
  ~TerminateOnExit() {
    if (::kill(-script.pid(), SIGTERM) == 0) script.Wait(kPatience);
  }
};

// What a run printed until its engine connected (or the patience ran out).
struct RunStart {
  std::string url;
  int ss_port = 0;
  int socks_port = 0;
  int engine_pid = 0;
  bool connected = false;
  std::vector<std::string> fatal;  // lines of a fatal error
};

RunStart WaitConnected(vx::testing::RunningChild& script) {
  RunStart out;
  const std::regex started(
      R"(run: development service at (\S+), shadowsocks on (\d+), SOCKS on (\d+))");
  const std::regex engine(R"(run: engine is process (\d+))");
  const auto until = SteadyClock::now() + kPatience;
  while (!out.connected && SteadyClock::now() < until) {
    std::optional<std::string> line = script.ReadLine(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()));
    if (!line) break;
    std::smatch m;
    if (std::regex_match(*line, m, started)) {
      out.url = m[1];
      out.ss_port = std::stoi(m[2]);
      out.socks_port = std::stoi(m[3]);
    } else if (std::regex_match(*line, m, engine)) {
      out.engine_pid = std::stoi(m[1]);
    } else if (line->find("FATAL") != std::string::npos) {
      out.fatal.push_back(*line);
    }
    out.connected = line->starts_with("[engine] 已连接 ");
  }
  return out;
}

TEST_F(RunScriptTest, ConnectsThroughItsPeersAndStopsWhatItStartedOnAnInterrupt) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  vx::testing::RunningChild script("run_script", {}, /*capture_output=*/true);
  ASSERT_TRUE(script.started());
  TerminateOnExit terminate{script};
  RunStart run = WaitConnected(script);
  const std::string& url = run.url;
  const int ss_port = run.ss_port, socks_port = run.socks_port;
  const bool connected = run.connected;
  ASSERT_TRUE(connected) << "the engine did not connect";
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(winnet::FindAdapter("vudud").ok());
  EXPECT_TRUE(Accepts(ss_port));

  ASSERT_EQ(::kill(-script.pid(), SIGINT), 0);
  bool down = false;
  while (std::optional<std::string> line = script.ReadLine(kPatience)) {
    down = down || *line == "[engine] 已断开";
  }
  EXPECT_EQ(script.Wait(kPatience), 0);
  EXPECT_TRUE(down);
  EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
  // The service and both peers are gone with the script.
  const int service_port = std::stoi(url.substr(url.rfind(':') + 1));
  for (int port : {service_port, ss_port, socks_port}) {
    EXPECT_FALSE(Accepts(port)) << port;
  }
}

TEST_F(RunScriptTest, AnEngineKilledWhileConnectedLeavesItsAdapterAndTheNextRunConnects) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  {
    vx::testing::RunningChild script("run_script", {}, /*capture_output=*/true);
    ASSERT_TRUE(script.started());
    TerminateOnExit terminate{script};
    RunStart run = WaitConnected(script);
    ASSERT_TRUE(run.connected) << "the first run did not connect";
    ASSERT_GT(run.engine_pid, 0);
    ASSERT_EQ(::kill(run.engine_pid, SIGKILL), 0);
    while (script.ReadLine(kPatience)) {
    }
    EXPECT_NE(script.Wait(kPatience), 0);
  }
  ASSERT_TRUE(winnet::FindAdapter("vudud").ok()) << "a killed engine leaves its adapter";

  vx::testing::RunningChild script("run_script", {}, /*capture_output=*/true);
  ASSERT_TRUE(script.started());
  TerminateOnExit terminate{script};
  RunStart run = WaitConnected(script);
  ASSERT_TRUE(run.connected) << "the run after the kill did not connect: "
                             << (run.fatal.empty() ? "" : run.fatal.front());
  ASSERT_EQ(::kill(-script.pid(), SIGINT), 0);
  while (script.ReadLine(kPatience)) {
  }
  EXPECT_EQ(script.Wait(kPatience), 0);
  EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
}

}  // namespace
}  // namespace vx::cmd
