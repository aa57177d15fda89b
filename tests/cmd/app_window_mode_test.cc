// App mode with the app window, the real program on a fresh machine beside
// the development service, its page in the scripted renderer: the page's
// close and any other close end it with 0 after the fallback
// "app_exited", one disconnect and the flush; a session's end disconnects
// once and records no "app_exited"; a creation still held at the watchdog
// ends it with 2 after the disconnect began; a host that throws is
// recovered into the browser fallback with only our half-made window
// closed; without an interactive desktop it says so and ends with 0; a
// second instance raises and restores the first one's window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cmd/engine_program.h"
#include "cmd/exit_tail.h"
#include "devservice/service.h"
#include "support/child_process.h"
#include "support/connectable_pc.h"
#include "support/control_api_client.h"
#include "support/own_netns.h"
#include "support/scripted_renderer.h"
#include "support/sim_machine.h"
#include "vx-engine/app_window.h"
#include "vx-engine/browser.h"
#include "vx-engine/desktop.h"
#include "vx-engine/single_instance.h"
#include "win/errors.h"
#include "win/sim/desktop/desktop_testing.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/sim/shell/shell_testing.h"
#include "win/winuser.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;
using vx::testing::RunningChild;

constexpr std::uint64_t kFrameless = 0x90000000;
constexpr const char* kDisconnected = "[engine] 已断开";

void DeclareRenderer(const std::vector<std::string>& actions) {
  auto r = vx::testing::ScriptedRenderer(actions);
  ASSERT_EQ(win::sim::SetWebViewRuntime(win::sim::RendererCommand{r.program, r.arguments}), 0u);
}

std::optional<win::sim::WindowRecord> AppWindow() {
  for (const auto& w : win::sim::ReadDesktop().windows) {
    if (w.title == kAppWindowTitle) return w;
  }
  return std::nullopt;
}

std::optional<win::sim::WindowRecord> WaitForFramelessWindow() {
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = AppWindow(); w && w->style == kFrameless && w->dwm_calls.size() == 5) return w;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (const auto& box : win::sim::ShownMessageBoxes()) texts.push_back(box.text.value_or(""));
  return texts;
}

// The program in app mode as a child whose output (both streams) the test
// reads line by line.
class App {
 public:
  explicit App(std::vector<std::string> args)
      : child_(testing::kMergedEngineChild, std::move(args), /*capture_output=*/true) {}

  // Reads until a line starts with `prefix`: that line, or nullopt when
  // the output ended first.
  std::optional<std::string> WaitFor(std::string_view prefix) {
    while (auto line = child_.ReadLine(120s)) {
      lines_.push_back(*line);
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  int End() {
    while (auto line = child_.ReadLine(120s)) lines_.push_back(*line);
    return child_.Wait(30s);
  }
  int Count(std::string_view line) const {
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // What it printed so far, with what follows until it is quiet for 2 s.
  std::string LinesSoFar() {
    while (auto line = child_.ReadLine(2s)) lines_.push_back(*line);
    return Lines();
  }
  std::string Lines() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  RunningChild& child() { return child_; }

 private:
  RunningChild child_;
  std::vector<std::string> lines_;
};

class ConnectedWindowTest : public vx::testing::SimMachineTest {
 protected:
  // The PC to connect on, in a network namespace of the test's own: the
  // engine's own proxy ports are fixed. False when the test ran elsewhere
  // (or could not start): the caller returns.
  bool Ready() {
    if (vx::testing::RerunInOwnNetworkNamespace()) return false;
    auto pc = vx::testing::ConnectablePc::Start();
    EXPECT_TRUE(pc.ok()) << pc.error().text();
    if (!pc.ok()) return false;
    pc_ = std::move(*pc);
    addr_ = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    return true;
  }
  std::vector<std::string> Args() const {
    return {"-server", pc_->server(), "-serve-addr", addr_, "-machine", "m-0001"};
  }
  // Connects in gateway mode through the control API, as the page does.
  void Connect(App& app) {
    auto up = vx::testing::CallControlApi(addr_, "POST", "/up", R"({"mode":"gateway"})");
    ASSERT_EQ(up.status, 200) << up.error << up.body << "\n" << app.LinesSoFar();
    EXPECT_NE(up.body.find(R"("state":"on")"), std::string::npos) << up.body;
  }

  void CloseConnected(bool page_close);

  std::unique_ptr<vx::testing::ConnectablePc> pc_;
  std::string addr_;
};

// A close ends the program with 0 after the fallback "app_exited", one
// disconnect and the flush: the page's close button (`page_close`), or a
// WM_CLOSE from outside.
void ConnectedWindowTest::CloseConnected(bool page_close) {
  if (!Ready()) return;
  const std::string go_on = win::sim::HostPath("C:\\go-on");
  DeclareRenderer({"hold:" + go_on, "close"});
  App app(Args());
  auto opened = app.WaitFor("[renderer] opened ");
  ASSERT_TRUE(opened) << app.Lines();
  EXPECT_EQ(*opened,
            "[renderer] opened http://" + addr_ + "#token=" + vx::testing::SavedControlToken());
  auto w = WaitForFramelessWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ((std::array{w->x, w->y, w->cx, w->cy}), (std::array{770, 220, 380, 640}));
  EXPECT_EQ(w->margins, (win::sim::WindowMargins{0, 0, 0, 1}));
  // Windows 10: the dark mode attributes only.
  EXPECT_EQ(w->dwm, (std::map<std::uint32_t, std::string>{{19, "01000000"}, {20, "01000000"}}));
  Connect(app);

  if (page_close) {
    std::ofstream(go_on).put('1');
  } else {
    EXPECT_EQ(win::sim::SendWindowMessage(w->hwnd, win::WM_CLOSE, 0, 0, 30s), 0);
  }
  EXPECT_EQ(app.End(), 0) << app.Lines();
  EXPECT_EQ(app.Count(kDisconnected), 1) << app.Lines();
  EXPECT_EQ(app.Count("[renderer] window gone"), 1) << app.Lines();
  EXPECT_EQ(testing::AppExitedScreens(pc_->service()), std::vector<std::string>{"support"});
  EXPECT_FALSE(AppWindow());
}

TEST_F(ConnectedWindowTest,
       ThePagesCloseEndsTheProgramWith0AfterAppExitedOneDisconnectAndTheFlush) {
  CloseConnected(true);
}

TEST_F(ConnectedWindowTest, AnyOtherCloseEndsTheProgramTheSameWay) { CloseConnected(false); }

TEST_F(ConnectedWindowTest, ASessionsEndDisconnectsOnceAndRecordsNoAppExited) {
  if (!Ready()) return;
  DeclareRenderer({});
  App app(Args());
  ASSERT_TRUE(app.WaitFor("[renderer] opened ")) << app.Lines();
  auto w = WaitForFramelessWindow();
  ASSERT_TRUE(w);
  Connect(app);
  win::sim::SessionEnd end = win::sim::EndSession(w->hwnd, 30s);
  EXPECT_EQ(end.query, 1);
  EXPECT_EQ(end.end, 0);
  ASSERT_TRUE(app.WaitFor(kDisconnected)) << app.Lines();
  // The disconnect ends with the controller off.
  std::string status;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline;) {
    status = vx::testing::CallControlApi(addr_, "GET", "/status").body;
    if (status.find(R"("state":"off")") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(status.find(R"("state":"off")"), std::string::npos) << status;
  // The session ends: Windows ends the process.
  app.child().Kill();
  EXPECT_EQ(app.Count(kDisconnected), 1) << app.Lines();
  EXPECT_TRUE(testing::AppExitedScreens(pc_->service()).empty());
}

TEST_F(ConnectedWindowTest, ACreationHeldAtTheWatchdogEndsTheProgramWith2AfterTheDisconnectBegan) {
  if (!Ready()) return;
  DeclareRenderer({});
  win::sim::InjectFault({.function = "CreateCoreWebView2Controller", .hold = true});
  const auto started = std::chrono::steady_clock::now();
  App app(Args());
  ASSERT_TRUE(app.WaitFor("[vx-engine] WiFi 助手已启动")) << app.Lines();
  // The control API serves while the window is being made.
  Connect(app);
  EXPECT_EQ(app.End(), kWatchdogExitCode) << app.Lines();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 24s);
  EXPECT_EQ(app.Count(kDisconnected), 1) << app.Lines();
  EXPECT_TRUE(testing::AppExitedScreens(pc_->service()).empty());
  win::sim::ReleaseHeldCalls("");
}

class WindowlessAppTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
    addr_ = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"-server", service_->base_url(), "-serve-addr", addr_};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::unique_ptr<devservice::Service> service_;
  std::string addr_;
};

TEST_F(WindowlessAppTest, AHostThatThrowsFallsBackToTheBrowserWithOnlyOurHalfMadeWindowClosed) {
  DeclareRenderer({});
  RunningChild foreign("foreign_app_window", {}, true);
  ASSERT_EQ(foreign.ReadLine(), "ready");
  win::sim::InjectFault({.function = "CreateCoreWebView2Controller",
                         .argument = std::string(kAppWindowTitle),
                         .error = win::ERROR_GEN_FAILURE});
  testing::ProgramRun run = testing::RunEngineProgram(Args());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.err.find(std::string(kWebViewFaultLine) + "CreateCoreWebView2Controller failed"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[vx-engine] 默认浏览器启动失败，安全退出\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kBrowserFallbackText)});
  auto windows = win::sim::ReadDesktop().windows;
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].process, static_cast<win::DWORD>(foreign.pid()));
}

TEST_F(WindowlessAppTest, WithoutAnInteractiveDesktopItSaysSoAndEndsWith0) {
  struct Case {
    const char* name;
    win::DWORD session;
    bool visible;
  };
  for (const Case& c : {Case{"session 0", 0, true}, Case{"an invisible station", 1, false}}) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine machine;
    DeclareRenderer({});
    ASSERT_EQ(win::sim::SetDesktopSession(c.session), 0u);
    ASSERT_EQ(win::sim::SetWindowStationVisible(c.visible), 0u);
    testing::ProgramRun run = testing::RunEngineProgram(Args());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("[vx-engine] WebView2 启动失败且当前会话无可交互桌面，安全退出\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(win::sim::ReadDesktop().windows.empty());
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(win::sim::ShellExecutions().empty());
  }
}

TEST_F(WindowlessAppTest, ASecondInstanceRestoresAndRaisesTheFirstsWindowAndLeavesItServing) {
  DeclareRenderer({});
  App first(Args());
  ASSERT_TRUE(first.WaitFor("[renderer] opened ")) << first.Lines();
  auto w = WaitForFramelessWindow();
  ASSERT_TRUE(w);
  const std::string token = vx::testing::SavedControlToken();

  for (std::vector<std::string> more : {std::vector<std::string>{}, {"-uiq", "demo=on"}}) {
    SCOPED_TRACE(::testing::PrintToString(more));
    ASSERT_TRUE(win::ShowWindow(win::sim::WindowHandle(w->hwnd), win::SW_MINIMIZE));
    ASSERT_NE(win::sim::ReadDesktop().foreground, w->hwnd);
    testing::ProgramRun second = testing::RunEngineProgram(Args(more));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "");
    auto now = AppWindow();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->hwnd, w->hwnd);
    EXPECT_FALSE(now->minimised);
    EXPECT_EQ(win::sim::ReadDesktop().foreground, w->hwnd);
    EXPECT_EQ(vx::testing::SavedControlToken(), token);
    EXPECT_EQ(vx::testing::CallControlApi(addr_, "GET", "/status").status, 200);
  }
  const std::string running(kAlreadyRunningText);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{running, running}));

  EXPECT_EQ(win::sim::SendWindowMessage(w->hwnd, win::WM_CLOSE, 0, 0, 30s), 0);
  EXPECT_EQ(first.End(), 0) << first.Lines();
}

}  // namespace
}  // namespace vx::cmd
