// The app mode as the program runs it on a machine without the app
// window: the browser fallback opens the window address in the machine's
// default browser, the page's exit request ends the program with 0 after
// the fallback "app_exited", Down and the flush; a second instance (a
// demonstration one too) ends with 0 and leaves the first serving; an
// interrupt ends the first with 0; no browser ends it with its line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/fs.h"
#include "cmd/engine_program.h"
#include "devservice/service.h"
#include "net/http_client.h"
#include "support/child_process.h"
#include "support/own_netns.h"
#include "support/sim_machine.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/spool.h"
#include "vx-engine/browser.h"
#include "vx-engine/single_instance.h"
#include "win/errors.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/sim/shell/shell_testing.h"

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

// A browser: args are what to do ("exit" or "stay") and the URL it was
// given. "exit" loads the page and asks the program to exit, as the
// page's close does in a browser.
VX_TEST_CHILD(fake_browser) {
  if (args.size() != 2 || args[0] != "exit") return 0;
  const std::string& url = args[1];
  const size_t fragment = url.find("#token=");
  if (!url.starts_with("http://") || fragment == std::string::npos) return 3;
  const std::string origin = url.substr(0, url.find_first_of("?#", 7));
  const std::string token = url.substr(fragment + 7);
  net::HttpClient client({.timeout = 10s});
  auto page = client.Do(Context(), {.url = origin + "/"});
  if (!page.ok() || page->status != 200) return 4;
  net::HttpRequest exit{.method = "POST", .url = origin + "/exit"};
  exit.headers.Add("X-VX-Control-Token", token);
  exit.headers.Add("Origin", origin);
  auto done = client.Do(Context(), exit);
  return done.ok() && done->status == 200 ? 0 : 5;
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

void DeclareBrowser(const std::string& behaviour) {
  ASSERT_EQ(win::sim::SetDefaultBrowser(
                {.program = SelfPath(), .arguments = {"--vx-test-child=fake_browser", behaviour}}),
            0u);
}

// The information boxes shown so far, by their texts.
std::vector<std::string> InformationBoxes() {
  std::vector<std::string> texts;
  for (const auto& box : win::sim::ShownMessageBoxes()) {
    EXPECT_EQ(box.caption, "Dove 助手");
    EXPECT_EQ(box.type, 64u);
    texts.push_back(box.text.value_or("<none>"));
  }
  return texts;
}

class AppModeTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
    addr_ = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  }
  std::vector<std::string> AppArgs(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"-server", service_->base_url(), "-serve-addr", addr_};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  bool FunnelCarried(std::string_view name) const {
    for (const auto& r : service_->RequestsTo("/log/funnel")) {
      if (r.body.find(name) != std::string::npos) return true;
    }
    return false;
  }

  std::unique_ptr<devservice::Service> service_;
  std::string addr_;
};

TEST_F(AppModeTest, TheBrowserFallbackRunsUntilThePageAsksToExit) {
  DeclareBrowser("exit");
  ProgramRun run = testing::RunEngineProgram(AppArgs({"-uiq", "demo=off"}));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string page = "http://" + addr_ + "?demo=off";
  EXPECT_NE(run.out.find("[vx-engine] WiFi 助手已启动：" + page + "\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("[vx-engine] WebView2 运行时不可用，改用系统浏览器打开 " + page + "\n"),
            std::string::npos)
      << run.out;
  auto opened = win::sim::ShellExecutions();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].file, page + "#token=" + SavedToken());
  EXPECT_EQ(opened[0].verb, "");
  EXPECT_EQ(opened[0].show, 1);
  EXPECT_EQ(opened[0].error, 0u);
  // Flushed before the end, or, where the flush outran its limit on a slow
  // machine, kept in the spool for the next start.
  auto spooled = fs::ReadFile(telemetry::DefaultFunnelSpoolPath(telemetry::DefaultSpoolPath()));
  EXPECT_TRUE(FunnelCarried("app_exited") ||
              (spooled.ok() && spooled->find("app_exited") != std::string::npos))
      << "the fallback event was flushed or spooled before the end";
  EXPECT_EQ(InformationBoxes(), std::vector<std::string>{std::string(kBrowserFallbackText)});
}

TEST_F(AppModeTest, ASecondInstanceEndsAndTheFirstServesOnUntilInterrupted) {
  DeclareBrowser("stay");
  vx::testing::RunningChild first(testing::kMergedEngineChild, AppArgs(), /*capture_output=*/true);
  ASSERT_TRUE(first.started());
  bool opened = false;
  while (auto line = first.ReadLine(60s)) {
    if (line->starts_with("[vx-engine] WebView2 运行时不可用")) {
      opened = true;
      break;
    }
  }
  ASSERT_TRUE(opened);
  const std::string token = SavedToken();

  for (std::vector<std::string> more : {std::vector<std::string>{}, {"-uiq", "demo=on"}}) {
    ProgramRun second = testing::RunEngineProgram(AppArgs(more));
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "") << "no controller, no control API";
    EXPECT_EQ(SavedToken(), token);
  }

  const std::string fallback(kBrowserFallbackText), running(kAlreadyRunningText);
  EXPECT_EQ(InformationBoxes(), (std::vector<std::string>{fallback, running, running}));

  net::HttpClient client({.timeout = 10s});
  net::HttpRequest status{.url = "http://" + addr_ + "/status"};
  status.headers.Add("X-VX-Control-Token", token);
  auto answer = client.Do(Context(), status);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  // The controller's own actions are bound: outside a gateway session
  // they refuse with its whole status.
  for (const char* action : {"/gateway/change-ip", "/gateway/detect"}) {
    net::HttpRequest post{.method = "POST", .url = "http://" + addr_ + action};
    post.headers.Add("X-VX-Control-Token", token);
    auto refused = client.Do(Context(), post);
    ASSERT_TRUE(refused.ok()) << refused.error().text();
    EXPECT_EQ(refused->status, 502) << action;
    EXPECT_TRUE(refused->body.starts_with(R"({"ok":false,"status":{"version":)")) << refused->body;
  }

  ASSERT_EQ(::kill(first.pid(), SIGINT), 0);
  bool stopping = false;
  while (auto line = first.ReadLine(60s)) {
    if (*line == "[vx-engine] 收到退出信号，拆除 WiFi 链路...") stopping = true;
  }
  EXPECT_TRUE(stopping);
  EXPECT_EQ(first.Wait(30s), 0);
}

// Which command lines run app mode, and the page address each gives on
// the program's default address: in a network namespace of its own, so
// 127.0.0.1:9091 is this test's. Without a browser each ends with 0.
TEST_F(AppModeTest, TheModeChainRunsTheAppOnTheDefaultAddress) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  const std::string fatal = "[vx-engine] FATAL ";
  struct Case {
    std::vector<std::string> args;
    std::string page;   // "" when app mode does not run
    std::string error;  // the whole standard error when it does not
  };
  const std::vector<Case> cases = {
      {{}, "http://127.0.0.1:9091", ""},
      {{"-serve-addr", ""}, "http://127.0.0.1:9091", ""},
      {{"-app", "-c", "C:\\absent.json"}, "http://127.0.0.1:9091", ""},
      {{"-serve", "-app"}, "http://127.0.0.1:9091", ""},
      {{"-uiq", "demo=off&shot=1"}, "http://127.0.0.1:9091?demo=off&shot=1", ""},
      {{"-wifi", "-app"}, "", fatal + "-wifi 需要 -machine <machineId>\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-server", service_->base_url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const size_t opened_before = win::sim::ShellExecutions().size();
    ProgramRun run = testing::RunEngineProgram(args);
    if (c.page.empty()) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, c.error);
      EXPECT_EQ(win::sim::ShellExecutions().size(), opened_before);
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("[vx-engine] WiFi 助手已启动：" + c.page + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("[vx-engine] 默认浏览器启动失败，安全退出\n"), std::string::npos)
        << run.err;
    auto opened = win::sim::ShellExecutions();
    ASSERT_EQ(opened.size(), opened_before + 1);
    EXPECT_EQ(opened.back().file, c.page + "#token=" + SavedToken());
  }
}

TEST_F(AppModeTest, WithoutABrowserItSaysSoAndEnds) {
  ProgramRun run = testing::RunEngineProgram(AppArgs({"-machine", "m-0001"}));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("[vx-engine] 默认浏览器启动失败，安全退出\n"), std::string::npos)
      << run.err;
  ASSERT_EQ(win::sim::ShellExecutions().size(), 1u);
  EXPECT_EQ(win::sim::ShellExecutions()[0].error, win::ERROR_NO_ASSOCIATION);
}

}  // namespace
}  // namespace vx::cmd
