// scripts/run.sh with this build's programs: the development service
// prepares a fresh simulated PC and the script's peers serve its
// configuration. Without arguments the program runs in app mode: the
// browser command prints the page's address, the page's API connects with
// the token it carries, and an interrupt of the script's process group
// (Ctrl-C) brings the program down and ends everything the script started.
// With -run the tunnel runs alone: an engine killed while connected leaves
// its adapter, and the next run connects all the same. Each test runs in a
// network namespace of its own: the program listens on 127.0.0.1:9091 and
// the configuration names the proxy engine's local API 127.0.0.1:9090,
// which engines of other tests on the host take too (a run that waits out
// a TUN retry between its port check and its bind would lose the port to
// them).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/context.h"
#include "support/child_process.h"
#include "support/control_api_client.h"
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

// The script in a process group of its own, as a terminal runs a command,
// with the arguments given.
VX_TEST_CHILD(run_script) {
  ::setpgid(0, 0);
  ::setenv("VX_RUN_BUILD", VX_BUILD_DIR, 1);
  std::vector<const char*> argv = {"bash", VX_RUN_SCRIPT};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  ::execv("/bin/bash", const_cast<char* const*>(argv.data()));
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

// What a run printed until its engine connected, its page's address was
// printed or the patience ran out.
struct RunStart {
  std::string url;
  int ss_port = 0;
  int socks_port = 0;
  int engine_pid = 0;
  bool connected = false;
  std::string page;                // the address the browser command got
  std::vector<std::string> fatal;  // lines of a fatal error
};

RunStart WaitStarted(vx::testing::RunningChild& script) {
  RunStart out;
  const std::regex started(
      R"(run: development service at (\S+), shadowsocks on (\d+), SOCKS on (\d+))");
  const std::regex engine(R"(run: engine is process (\d+))");
  const std::regex browser(R"(run: open (\S+) in a browser on this machine)");
  const auto until = SteadyClock::now() + kPatience;
  while (!out.connected && out.page.empty() && SteadyClock::now() < until) {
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
    } else if (std::regex_match(*line, m, browser)) {
      out.page = m[1];
    } else if (line->find("FATAL") != std::string::npos) {
      out.fatal.push_back(*line);
    }
    out.connected = line->starts_with("[engine] 已连接 ");
  }
  return out;
}

// The lines until the output ends.
std::vector<std::string> RestOf(vx::testing::RunningChild& script) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = script.ReadLine(kPatience)) lines.push_back(*line);
  return lines;
}

bool Holds(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(RunScriptTest, RunsTheAppWhosePageConnectsAndStopsWhatItStartedOnAnInterrupt) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  vx::testing::RunningChild script("run_script", {}, /*capture_output=*/true);
  ASSERT_TRUE(script.started());
  TerminateOnExit terminate{script};
  RunStart run = WaitStarted(script);
  ASSERT_FALSE(run.page.empty()) << "no page address: "
                                 << (run.fatal.empty() ? "" : run.fatal.front());
  ASSERT_FALSE(run.url.empty());
  // The address a browser of this machine opens: the program's own, with
  // the token the page then sends.
  const std::string token = vx::testing::SavedControlToken();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(run.page, "http://127.0.0.1:9091#token=" + token);

  // The page's connect as it first offers it (automatic: the Mobile
  // Hotspot of the PC's Wi-Fi), through the script's peers, and its polls.
  auto up = vx::testing::CallControlApi("127.0.0.1:9091", "POST", "/up", R"({"mode":"auto"})");
  ASSERT_EQ(up.status, 200) << up.error << up.body;
  EXPECT_NE(up.body.find(R"("state":"on")"), std::string::npos) << up.body;
  EXPECT_NE(up.body.find(R"("hotspot_on":true)"), std::string::npos) << up.body;
  auto status = vx::testing::CallControlApi("127.0.0.1:9091", "GET", "/status");
  ASSERT_EQ(status.status, 200) << status.error;
  EXPECT_NE(status.body.find(R"("machine_id":"wifi-)"), std::string::npos) << status.body;
  EXPECT_NE(status.body.find(R"("state":"on")"), std::string::npos) << status.body;
  EXPECT_NE(status.body.find(R"("engine":{"state":"connected")"), std::string::npos) << status.body;
  EXPECT_TRUE(winnet::FindAdapter("vudud").ok());

  ASSERT_EQ(::kill(-script.pid(), SIGINT), 0);
  const std::vector<std::string> rest = RestOf(script);
  EXPECT_EQ(script.Wait(kPatience), 0);
  EXPECT_TRUE(Holds(rest, "[vx-engine] 收到退出信号，拆除 WiFi 链路..."))
      << ::testing::PrintToString(rest);
  EXPECT_TRUE(Holds(rest, "[engine] 已断开")) << ::testing::PrintToString(rest);
  EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
  // The program, the service and both peers are gone with the script.
  const int service_port = std::stoi(run.url.substr(run.url.rfind(':') + 1));
  for (int port : {9091, service_port, run.ss_port, run.socks_port}) {
    EXPECT_FALSE(Accepts(port)) << port;
  }
}

TEST_F(RunScriptTest, AnEngineKilledWhileConnectedLeavesItsAdapterAndTheNextRunConnects) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  {
    vx::testing::RunningChild script("run_script", {"-run"}, /*capture_output=*/true);
    ASSERT_TRUE(script.started());
    TerminateOnExit terminate{script};
    RunStart run = WaitStarted(script);
    ASSERT_TRUE(run.connected) << "the first run did not connect";
    ASSERT_GT(run.engine_pid, 0);
    ASSERT_EQ(::kill(run.engine_pid, SIGKILL), 0);
    while (script.ReadLine(kPatience)) {
    }
    EXPECT_NE(script.Wait(kPatience), 0);
  }
  ASSERT_TRUE(winnet::FindAdapter("vudud").ok()) << "a killed engine leaves its adapter";

  vx::testing::RunningChild script("run_script", {"-run"}, /*capture_output=*/true);
  ASSERT_TRUE(script.started());
  TerminateOnExit terminate{script};
  RunStart run = WaitStarted(script);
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
