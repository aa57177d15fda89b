// The serve mode as the program runs it: the engine driver behind the
// control API on the address given, its token saved for the installer,
// the routes it has no handler for refused, an interrupt that brings the
// tunnel down and ends with 0, and a second instance that cannot listen
// leaving the running one's token alone. On a PC it connects on, the
// page's up, status and down drive the tunnel.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "base/context.h"
#include "cmd/engine_program.h"
#include "devservice/service.h"
#include "net/http_client.h"
#include "support/child_process.h"
#include "support/connectable_pc.h"
#include "support/control_api_client.h"
#include "support/own_netns.h"
#include "support/sim_machine.h"
#include "win/console.h"
#include "win/sim/console/console_testing.h"
#include "winnet/adapter.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;
using testing::ProgramRun;

constexpr const char* kTokenFile = "C:\\ProgramData\\VivuZaruvuVeDa\\control-token";

std::string SavedToken() {
  std::ifstream in(win::sim::HostPath(kTokenFile), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines the program printed until one starts with `prefix` (that one
// last); empty when it ended or went quiet first.
std::vector<std::string> LinesUntil(vx::testing::RunningChild& child, std::string_view prefix) {
  std::vector<std::string> lines;
  while (auto line = child.ReadLine(60s)) {
    lines.push_back(*line);
    if (line->starts_with(prefix)) return lines;
  }
  return {};
}

class ServeModeTest : public vx::testing::SimMachineTest {};

TEST_F(ServeModeTest, ServesTheEngineUntilInterrupted) {
  auto service = devservice::Service::Start();
  ASSERT_TRUE(service.ok()) << service.error().text();
  const int port = testing::FreeLoopbackPort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  vx::testing::RunningChild engine(
      testing::kMergedEngineChild,
      {"-serve", "-machine", "m-0001", "-server", (*service)->base_url(), "-serve-addr", addr},
      /*capture_output=*/true);
  ASSERT_TRUE(engine.started());
  ASSERT_FALSE(LinesUntil(engine, "[api] 本地控制 API + UI 监听 http://" + addr).empty());

  const std::string token = SavedToken();
  ASSERT_EQ(token.size(), 64u);
  net::HttpClient client({.timeout = 10s});
  auto call = [&](std::string method, std::string path, bool with_token = true) {
    net::HttpRequest r{.method = std::move(method), .url = "http://" + addr + path};
    if (with_token) r.headers.Add("X-VX-Control-Token", token);
    auto res = client.Do(Context(), r);
    EXPECT_TRUE(res.ok()) << path << ": " << res.error().text();
    return res.ok() ? *res : net::HttpResponse{};
  };
  struct Route {
    std::string method;
    std::string path;
    bool with_token;
    int status;
    std::string body_start;
  };
  const std::vector<Route> routes = {
      {"GET", "/", false, 200, "<!DOCTYPE html>"},
      {"GET", "/status", true, 200, R"({"state":"disconnected")"},
      {"GET", "/status", false, 403, "forbidden"},
      {"POST", "/down", true, 200, R"({"ok":true,"status":{"state":"disconnected")"},
      {"POST", "/recovery/reset", true, 503, R"({"ok":false})"},
      {"POST", "/gateway/detect", true, 503, R"({"ok":false})"},
      {"POST", "/exit", true, 404, "404 page not found"},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.method + " " + r.path);
    net::HttpResponse res = call(r.method, r.path, r.with_token);
    EXPECT_EQ(res.status, r.status);
    EXPECT_TRUE(res.body.starts_with(r.body_start)) << res.body.substr(0, 200);
  }

  // A second instance on the same address: fatal, and the token the
  // installer reads is still the first one's.
  ProgramRun second = testing::RunEngineProgram(
      {"-serve", "-machine", "m-0001", "-server", (*service)->base_url(), "-serve-addr", addr});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.err.starts_with("[vx-engine] FATAL 控制 API: listen tcp " + addr + ": bind"))
      << second.err;
  EXPECT_EQ(SavedToken(), token);
  EXPECT_EQ(call("GET", "/status").status, 200);

  ASSERT_EQ(::kill(engine.pid(), SIGINT), 0);
  EXPECT_FALSE(LinesUntil(engine, "[vx-engine] 收到退出信号，断开隧道...").empty());
  EXPECT_EQ(engine.Wait(30s), 0);
}

// On the default address, in a network namespace of its own (so that
// 127.0.0.1:9091 and the proxy engine's 127.0.0.1:9090 are this test's).
TEST_F(ServeModeTest, UpConnectsTheTunnelStatusShowsItAndDownTakesItAway) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  auto pc = vx::testing::ConnectablePc::Start();
  ASSERT_TRUE(pc.ok()) << pc.error().text();
  vx::testing::RunningChild engine(testing::kMergedEngineChild,
                                   {"-serve", "-machine", "m-0001", "-server", (*pc)->server()},
                                   /*capture_output=*/true);
  ASSERT_TRUE(engine.started());
  ASSERT_FALSE(LinesUntil(engine, "[api] 本地控制 API + UI 监听 http://127.0.0.1:9091").empty());

  auto up = vx::testing::CallControlApi("127.0.0.1:9091", "POST", "/up");
  ASSERT_EQ(up.status, 200) << up.error << up.body;
  EXPECT_TRUE(up.body.starts_with(R"({"ok":true,"status":{"state":"connected")")) << up.body;
  EXPECT_TRUE(winnet::FindAdapter("vudud").ok());
  auto status = vx::testing::CallControlApi("127.0.0.1:9091", "GET", "/status");
  EXPECT_TRUE(status.body.starts_with(R"({"state":"connected")")) << status.body;

  auto down = vx::testing::CallControlApi("127.0.0.1:9091", "POST", "/down");
  EXPECT_EQ(down.status, 200) << down.error;
  EXPECT_TRUE(down.body.starts_with(R"({"ok":true,"status":{"state":"disconnected")")) << down.body;
  EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
  EXPECT_EQ((*pc)->service().RequestsTo("/config/engine").size(), 1u);

  ASSERT_EQ(::kill(engine.pid(), SIGTERM), 0);
  EXPECT_FALSE(LinesUntil(engine, "[vx-engine] 收到退出信号，断开隧道...").empty());
  EXPECT_EQ(engine.Wait(30s), 0);
}

// No exit hook in this mode: a console close counts as the terminate
// signal, and the console waits while the serve stop ends the process.
TEST(ServeModeStopTest, AnInterruptOrAConsoleCloseDisconnectsClosesTheReporterAndEndsWithZero) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  for (bool console : {false, true}) {
    SCOPED_TRACE(console ? "console close" : "interrupt");
    vx::testing::ScopedSimMachine machine;
    auto pc = vx::testing::ConnectablePc::Start();
    ASSERT_TRUE(pc.ok()) << pc.error().text();
    const std::string addr = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    vx::testing::RunningChild engine(
        testing::kMergedEngineChild,
        {"-serve", "-machine", "m-0001", "-server", (*pc)->server(), "-serve-addr", addr},
        /*capture_output=*/true);
    ASSERT_FALSE(LinesUntil(engine, "[api] 本地控制 API + UI 监听 http://" + addr).empty());
    auto up = vx::testing::CallControlApi(addr, "POST", "/up");
    ASSERT_EQ(up.status, 200) << up.error << up.body;
    ASSERT_TRUE(winnet::FindAdapter("vudud").ok());

    if (console) {
      EXPECT_TRUE(win::sim::SendConsoleEvent(engine.pid(), win::CTRL_CLOSE_EVENT, 0ms).delivered);
    } else {
      ASSERT_EQ(::kill(engine.pid(), SIGINT), 0);
    }
    EXPECT_FALSE(LinesUntil(engine, "[vx-engine] 收到退出信号，断开隧道...").empty());
    EXPECT_FALSE(LinesUntil(engine, "[engine] 已断开").empty());
    EXPECT_EQ(engine.Wait(30s), 0);
    EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
    bool reported = false;
    for (const auto& r : (*pc)->service().RequestsTo("/log/engine")) {
      reported = reported || r.body.find("\"disconnect\"") != std::string::npos;
    }
    EXPECT_TRUE(reported) << "the disconnect event went out before the end";
  }
}

}  // namespace
}  // namespace vx::cmd
