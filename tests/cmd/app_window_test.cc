// The app window on the simulated desktop, shown by this process as app
// mode shows it, its page in the scripted renderer: its look read back as
// the desktop recorded it, the page's `winctl` actions, a session's end,
// the cases that make no window, a host that throws after making its
// window, and a creation the watchdog ends.
#include "vx-engine/app_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/child_process.h"
#include "support/scripted_renderer.h"
#include "support/sim_machine.h"
#include "vx-engine/desktop.h"
#include "vx-engine/window_look.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sim/desktop/desktop_testing.h"
#include "win/winuser.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;
using vx::testing::RunningChild;

// Runs RunAppWindow against the simulated desktop and judges it by the window records and calls
// that desktop kept. A test declares the renderer's script and any fault before it asks for a
// window. Where the window has to stay open, ShownWindow runs the blocking call on a second thread
// while the test polls the desktop, acts on the window and closes it. Cases that need a second
// process, or that end their own, run in a child which reports by a printed line.
constexpr std::uint64_t kFrameless = 0x90000000;

VX_TEST_CHILD(scripted_renderer) { return vx::testing::RunScriptedRenderer(args); }

// A window of the app's title in another process, until it is closed.
VX_TEST_CHILD(foreign_app_window) {
  auto view = win::NewWebView(AppWindowOptions(kAppWindowTitle));
  if (!view) return 3;
  // Printed only once the window exists, and flushed because Run blocks until the window closes
  // while the parent waits for this line.
  std::printf("ready\n");
  std::fflush(stdout);
  view->Run();
  return 0;
}

// The app window with a creation the machine holds and a short watchdog:
// the end-session action prints "down".
VX_TEST_CHILD(held_app_window) {
  const bool shown = RunAppWindow("http://127.0.0.1:9091/#token=t", kAppWindowTitle,
                                  [] {
                                    std::printf("down\n");
                                    // The watchdog ends this process, so text still in the stdio
                                    // buffer could be lost.
                                    std::fflush(stdout);
                                  },
                                  {.watchdog = 500ms, .pause = 300ms});
  return shown ? 0 : 1;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void DeclareRenderer(const std::vector<std::string>& actions) {
  auto r = vx::testing::ScriptedRenderer(actions);
  ASSERT_EQ(win::sim::SetWebViewRuntime(win::sim::RendererCommand{r.program, r.arguments}), 0u);
}

// Finds the first window with the title, whichever process owns it. The record is a copy, so a
// later change shows only in a new call.
std::optional<win::sim::WindowRecord> AppWindow() {
  for (const auto& w : win::sim::ReadDesktop().windows) {
    if (w.title == kAppWindowTitle) return w;
  }
  return std::nullopt;
}

// Waits until the app window satisfies `ready`.
template <class Ready>
std::optional<win::sim::WindowRecord> WaitForAppWindow(Ready ready) {
  // Looks every 20 ms and gives nullopt after 30 s. The predicate may run many times, so it should
  // only inspect the record.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = AppWindow(); w && ready(*w)) return w;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// RunAppWindow on a thread of its own, as app mode's main task runs it.
class ShownWindow {
 public:
  explicit ShownWindow(std::function<void()> end_session = {})
      : thread_([this, end_session] {
          shown_ = RunAppWindow("http://127.0.0.1:9091/#token=t", kAppWindowTitle, end_session);
          done_ = true;
        }) {}
  // Closes a window still open when a failed ASSERT leaves the test early; otherwise the thread's
  // join, which follows this body, would wait on RunAppWindow.
  ~ShownWindow() {
    if (auto w = AppWindow(); w && !done_) {
      (void)win::sim::SendWindowMessage(w->hwnd, win::WM_CLOSE, 0, 0, 10s);
    }
  }
  // RunAppWindow's answer once it returned.
  bool Shown() {
    // Blocks until the window has closed, so close it first. Call it once: joining a second time
    // throws.
    thread_.join();
    return shown_;
  }
  bool done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  // Needs no atomic: the thread writes it, and it is read only after the join.
  bool shown_ = false;
  // Declared last, so the thread starts after the two flags are initialised and is joined before
  // they are destroyed.
  std::jthread thread_;
};

class AppWindowTest : public vx::testing::SimMachineTest {};

TEST_F(AppWindowTest, TheWindowIsFramelessCentredAndDarkWithTheAttributesTheBuildTakes) {
  struct Case {
    win::ULONG build;
    int screen_cx, screen_cy;
    int x, y;
    bool corners_and_colours;  // the build knows attributes 33 to 35
  };
  // The 380 by 640 window is centred and held at 0: (1920 - 380) / 2 = 770 and (1080 - 640) / 2 =
  // 220, while a width of 300 would give -40 and a height of 600 would give -20.
  const Case cases[] = {
      {22631, 1920, 1080, 770, 220, true}, {19045, 1920, 1080, 770, 220, false},
      {22631, 300, 1080, 0, 220, true},    {22631, 1920, 600, 770, 0, true},
      {19045, 380, 640, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.build << " " << c.screen_cx << "x" << c.screen_cy);
    vx::testing::ScopedSimMachine machine({.build = c.build});
    DeclareRenderer({});
    ASSERT_EQ(win::sim::SetScreenSize(c.screen_cx, c.screen_cy), 0u);
    ShownWindow shown;
    // The dispatched second placement is the last call of the look.
    auto w = WaitForAppWindow([](const win::sim::WindowRecord& r) {
      return r.style == kFrameless && r.margins.has_value() && r.dwm_calls.size() == 5;
    });
    ASSERT_TRUE(w);
    EXPECT_EQ((std::array{w->x, w->y, w->cx, w->cy}), (std::array{c.x, c.y, 380, 640}));
    EXPECT_EQ(w->margins, (win::sim::WindowMargins{0, 0, 0, 1}));
    std::vector<std::uint32_t> attributes;
    // The calls are recorded in order even where the build does not take the attribute: build
    // 19045 also shows five calls, but keeps values for 19 and 20 only.
    for (const auto& call : w->dwm_calls) attributes.push_back(call.attribute);
    EXPECT_EQ(attributes, (std::vector<std::uint32_t>{20, 19, 35, 34, 33}));
    std::map<std::uint32_t, std::string> expected{{19, "01000000"}, {20, "01000000"}};
    if (c.corners_and_colours) {
      expected.insert({{33, "02000000"}, {34, "0e112000"}, {35, "0e112000"}});
    }
    EXPECT_EQ(w->dwm, expected);
    ASSERT_EQ(win::sim::SendWindowMessage(w->hwnd, win::WM_CLOSE, 0, 0, 10s), 0);
    EXPECT_TRUE(shown.Shown());
    EXPECT_FALSE(AppWindow());
  }
}

TEST_F(AppWindowTest, ThePagesActionsDragMinimiseAndCloseAndAnUnknownOneChangesNothing) {
  // The unknown action is "resize". It comes first, so a minimised window proves that the later
  // actions still ran.
  DeclareRenderer({"resize", "drag", "min"});
  ShownWindow shown;
  auto w = WaitForAppWindow([](const win::sim::WindowRecord& r) { return r.minimised; });
  ASSERT_TRUE(w);
  EXPECT_EQ(w->move_loops, 1);
  EXPECT_EQ(w->style, kFrameless);
  EXPECT_EQ((std::array{w->cx, w->cy}), (std::array{380, 640}));
  EXPECT_FALSE(shown.done());
  ASSERT_EQ(win::sim::SendWindowMessage(w->hwnd, win::WM_CLOSE, 0, 0, 10s), 0);
  EXPECT_TRUE(shown.Shown());

  DeclareRenderer({"close"});
  // Can run on this thread because the page closes the window itself.
  EXPECT_TRUE(RunAppWindow("http://127.0.0.1:9091/#token=t", kAppWindowTitle, {}));
  EXPECT_FALSE(AppWindow());
}

TEST_F(AppWindowTest, ASessionsEndRunsTheActionOnceAndLetsTheSessionEnd) {
  DeclareRenderer({});
  // Declared before the window, whose thread uses it by reference until it is joined.
  std::atomic<int> downs{0};
  ShownWindow shown([&] { ++downs; });
  auto w = WaitForAppWindow([](const win::sim::WindowRecord& r) { return r.style == kFrameless; });
  ASSERT_TRUE(w);
  win::sim::SessionEnd end = win::sim::EndSession(w->hwnd, 10s);
  EXPECT_EQ(end.query, 1);
  EXPECT_EQ(end.end, 0);
  // The action may still be running when EndSession returns, so its count is awaited.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (downs == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(downs, 1);
  EXPECT_FALSE(shown.done()) << "the window stays until it is closed";
  ASSERT_EQ(win::sim::SendWindowMessage(w->hwnd, win::WM_CLOSE, 0, 0, 10s), 0);
  EXPECT_TRUE(shown.Shown());
  // Counted again after the close, to show that an ordinary close does not run the action a second
  // time.
  EXPECT_EQ(downs, 1);
}

TEST_F(AppWindowTest, NoWindowIsMadeWithoutARuntimeOrAnInteractiveDesktop) {
  struct Case {
    const char* name;
    bool runtime;
    win::DWORD session;
    bool station_visible;
  };
  const Case cases[] = {
      {"no runtime", false, 1, true},
      {"session 0", true, 0, true},
      {"an invisible station", true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine machine;
    if (c.runtime) DeclareRenderer({"close"});
    ASSERT_EQ(win::sim::SetDesktopSession(c.session), 0u);
    ASSERT_EQ(win::sim::SetWindowStationVisible(c.station_visible), 0u);
    EXPECT_EQ(CanUseBrowserFallback(), c.session != 0 && c.station_visible);
    // Were the host asked, the held creation would show.
    win::sim::InjectFault({.function = "NewWebView", .hold = true});
    std::atomic<int> downs{0};
    bool asked = false;
    // Frees the held creation once it is seen, or after 2 s, so RunAppWindow can return long
    // before its 60 s watchdog.
    std::jthread releaser([&] {
      asked = win::sim::WaitForHeldCalls("NewWebView", 1, 2s);
      win::sim::ReleaseHeldCalls("NewWebView");
    });
    const bool shown = RunAppWindow("http://127.0.0.1:9091/#token=t", kAppWindowTitle,
                                    [&] { ++downs; }, {.watchdog = 60s});
    EXPECT_FALSE(shown);
    releaser.join();
    // Without a runtime the host is still asked and makes no window; in the other two cases it is
    // never asked. The join above makes reading the plain bool sound.
    EXPECT_EQ(asked, c.session != 0 && c.station_visible) << "the host is asked on a desktop only";
    EXPECT_TRUE(win::sim::ReadDesktop().windows.empty());
    EXPECT_EQ(downs, 0);
  }
}

TEST_F(AppWindowTest, AHostThatThrowsIsRecoveredAndOnlyOurHalfMadeWindowIsClosed) {
  DeclareRenderer({});
  RunningChild foreign("foreign_app_window", {}, true);
  ASSERT_EQ(foreign.ReadLine(), "ready");
  // Set after the other process reported ready, so its window, which has the same title, is
  // already made.
  win::sim::InjectFault({.function = "CreateCoreWebView2Controller",
                         .argument = std::string(kAppWindowTitle),
                         .error = win::ERROR_GEN_FAILURE});
  ::testing::internal::CaptureStderr();
  // Called on this thread, because the half-made window belongs to it and closes only when its
  // messages are dispatched here.
  const bool shown = RunAppWindow("http://127.0.0.1:9091/#token=t", kAppWindowTitle, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(shown);
  EXPECT_NE(err.find(std::string(kWebViewFaultLine) + "CreateCoreWebView2Controller failed"),
            std::string::npos)
      << err;
  // Ours closes once this thread's messages are dispatched, as the
  // fallback's box does.
  ShowMessageBox("the fallback", kAppCaption);
  auto windows = win::sim::ReadDesktop().windows;
  ASSERT_EQ(windows.size(), 1u);
  // Both windows had the same title, so the process id tells which one is left.
  EXPECT_EQ(windows[0].process, static_cast<win::DWORD>(foreign.pid()));
}

TEST_F(AppWindowTest, ACreationStillHeldAtTheWatchdogRunsTheActionAndEndsTheProcessWith2) {
  DeclareRenderer({});
  win::sim::InjectFault({.function = "CreateCoreWebView2Controller", .hold = true});
  // Runs in a child because the watchdog ends the whole process, which would otherwise be the
  // test's own.
  RunningChild child("held_app_window", {}, true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child.ReadLine(), "down");
  EXPECT_EQ(child.Wait(), kWatchdogExitCode);
  // The child's 500 ms watchdog plus its 300 ms pause.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms);
  win::sim::ReleaseHeldCalls("");
}

TEST_F(AppWindowTest, FocusingTheFirstInstanceRestoresAndRaisesItsWindow) {
  FocusExistingWindow();  // none: nothing happens
  DeclareRenderer({});
  // Plays the first instance: a window of the app's title owned by another process.
  RunningChild first("foreign_app_window", {}, true);
  ASSERT_EQ(first.ReadLine(), "ready");
  auto w = AppWindow();
  ASSERT_TRUE(w);
  ASSERT_TRUE(win::ShowWindow(win::sim::WindowHandle(w->hwnd), win::SW_MINIMIZE));
  // Makes sure the window has lost the foreground, so the checks below can pass only if the call
  // brought it back.
  ASSERT_NE(win::sim::ReadDesktop().foreground, w->hwnd);
  FocusExistingWindow();
  EXPECT_FALSE(AppWindow()->minimised);
  EXPECT_EQ(win::sim::ReadDesktop().foreground, w->hwnd);
}

}  // namespace
}  // namespace vx::cmd
