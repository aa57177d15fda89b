// Top-level windows on the simulated desktop: made by the WebView2 host in
// their process, seen and shown from any process, changed only by their
// own, reached through their socket as a user or a session's end reaches
// them, and gone with their process.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "support/child_process.h"
#include "support/scripted_renderer.h"
#include "support/sim_machine.h"
#include "win/com.h"
#include "win/dwmapi.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sim/desktop/desktop_testing.h"
#include "win/webview.h"
#include "win/winuser.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;
using testing::RunningChild;

// Shared by the child windows and by the searches for them, and also the argument that picks out
// the injected controller fault further down.
constexpr const char* kTitle = "A window";

using Place = std::array<int, 4>;
// The order is x, y, width, height, so one EXPECT_EQ compares the whole rectangle and a mismatch
// prints all four numbers.
Place PlaceOf(const sim::WindowRecord& w) { return {w.x, w.y, w.cx, w.cy}; }

VX_TEST_CHILD(scripted_renderer) { return vx::testing::RunScriptedRenderer(args); }

// Holds the procedure that SetWindowLongPtrW gave back when ReportingProc took its place, for
// ReportingProc to forward to. It stays null in a child run without "hook".
std::atomic<WNDPROC> host_proc{nullptr};

// Answers the session's end itself, reports each message it saw that
// way, and hands everything to the host's procedure.
LRESULT ReportingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION) {
    std::printf("message %u %ju\n", message, static_cast<std::uintmax_t>(wparam));
    // The parent waits in ReadLine for this line while the child goes on running, so the text must
    // not sit in the stdio buffer.
    std::fflush(stdout);
    // 1 agrees to the session's end, and the query stops here without reaching the host's
    // procedure. WM_ENDSESSION is printed too but still goes on to it, so the answer to that
    // message is the host's.
    if (message == WM_QUERYENDSESSION) return 1;
  }
  return CallWindowProcW(host_proc.load(), window, message, wparam, lparam);
}

// A window titled args[0] that runs its loop until it closes; with
// "hook", its procedure reports the session's end; with "navigate", the
// renderer opens a page and the window reports each `winctl` call.
VX_TEST_CHILD(desktop_window) {
  auto view = NewWebView({.title = args.at(0), .width = 380, .height = 640, .center = true});
  // The exit codes 3 and 4 tell a missing window from a failed hook. Either way no "ready" line is
  // printed, so Ready() in the parent reports the failure.
  if (!view) return 3;
  const bool hook = std::find(args.begin(), args.end(), "hook") != args.end();
  if (hook) {
    auto before =
        SetWindowLongPtrW(view->Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ReportingProc));
    // A previous value of 0 counts as a failure even without an error, because ReportingProc would
    // then have no procedure to forward to.
    if (!before.ok() || before.value == 0) return 4;
    host_proc = reinterpret_cast<WNDPROC>(before.value);
  }
  // Taken on the thread that makes the window and later runs its loop. The callback captures it by
  // reference, which holds because this function does not return before Run() does.
  const std::thread::id window_thread = std::this_thread::get_id();
  view->Bind("winctl", [&](const std::string& arg) {
    std::printf("winctl %s %s\n", arg.c_str(),
                std::this_thread::get_id() == window_thread ? "on the window thread" : "elsewhere");
    std::fflush(stdout);
  });
  if (std::find(args.begin(), args.end(), "navigate") != args.end()) {
    // Comes after Bind, so that "winctl" is already bound when the opened page calls it.
    view->Navigate("http://127.0.0.1:9091/#token=t");
  }
  // Printed once the hook and the binding are in place, so a parent that has read this line can
  // count on both. The handle goes out in hex, the base Ready() parses it in.
  std::printf("ready %llx\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(view->Window())));
  std::fflush(stdout);
  // Blocks until the window is closed, which makes the "closed" line proof that the loop ended and
  // not merely that a message arrived.
  view->Run();
  std::printf("closed\n");
  std::fflush(stdout);
  return 0;
}

// Most tests here drive a window in a child process and look at it from this one through the Win32
// calls and sim::ReadDesktop(). The last three also make windows or read the desktop's settings in
// the test process itself.
class DesktopWindowTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    // NewWebView returns null on a machine without a runtime, so each test starts with one
    // declared. /bin/true exits at once, which is enough for the tests that need a window but no
    // page.
    ASSERT_EQ(sim::SetWebViewRuntime(sim::RendererCommand{"/bin/true", {}}), 0u);
  }
  // The child's window, once it is ready.
  static std::uint64_t Ready(RunningChild& child) {
    // Waits for the child's first line. For "ready 1a2b", substr(6) drops "ready " and the rest is
    // read as hex, 0x1a2b or 6699. If the child ended without a line, the expectation fails and 0
    // is returned, so the empty optional is not read.
    auto line = child.ReadLine();
    EXPECT_TRUE(line && line->starts_with("ready ")) << line.value_or("(none)");
    return line ? std::stoull(line->substr(6), nullptr, 16) : 0;
  }
};

// Finding, showing, minimizing and raising work from this process, while style, procedure and
// place are refused because the window belongs to the child. The record read near the start is the
// reference for checking that the refused calls left the style alone.
TEST_F(DesktopWindowTest, AnyProcessFindsShowsAndRaisesAWindowButOnlyItsOwnChangesIt) {
  RunningChild child("desktop_window", {kTitle}, true);
  const std::uint64_t value = Ready(child);
  HWND window = sim::WindowHandle(value);

  auto found = FindWindowW(std::nullopt, kTitle);
  EXPECT_EQ(found.error, 0u);
  EXPECT_EQ(found.value, window);
  EXPECT_EQ(FindWindowW(std::nullopt, "no such title").value, nullptr);
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(window, &owner), 0u);
  EXPECT_EQ(owner, static_cast<DWORD>(child.pid()));

  // Made framed, 380 x 640 and centred on the default 1920 x 1080 screen.
  sim::WindowRecord record = sim::ReadDesktop().windows.at(0);
  EXPECT_EQ(record.style, static_cast<std::uint64_t>(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  // Centring gives x = (1920 - 380) / 2 = 770 and y = (1080 - 640) / 2 = 220.
  EXPECT_EQ(PlaceOf(record), (Place{770, 220, 380, 640}));

  // ShowWindow answers whether the window was visible before the call, not whether the call
  // worked.
  EXPECT_TRUE(ShowWindow(window, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(window));
  // Minimizing the window leaves the desktop with no foreground window, written as 0.
  EXPECT_EQ(sim::ReadDesktop().foreground, 0u);
  // The checks follow both calls, so they pin the end state, restored and in front, and not which
  // of the two calls brought about which part.
  ShowWindow(window, SW_RESTORE);
  EXPECT_TRUE(SetForegroundWindow(window));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_EQ(sim::ReadDesktop().foreground, value);

  EXPECT_EQ(SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_WNDPROC, 1).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetWindowPos(window, HWND_TOP, 0, 0, 10, 10, 0), ERROR_ACCESS_DENIED);
  // A handled WM_CLOSE would answer 0 as well, so the proof that this one did nothing is the next
  // line, where at(0) would throw if the window were gone.
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(sim::ReadDesktop().windows.at(0).style, record.style);

  // A user's close ends its loop; the window is gone.
  EXPECT_EQ(sim::SendWindowMessage(value, WM_CLOSE, 0, 0, 10s), 0);
  EXPECT_EQ(child.ReadLine(), "closed");
  EXPECT_EQ(child.Wait(), 0);
  // Read only after Wait(), when the process has ended and can no longer own a window.
  EXPECT_TRUE(sim::ReadDesktop().windows.empty());
  EXPECT_EQ(FindWindowW(std::nullopt, kTitle).value, nullptr);
}

// A killed child does not get to close its window or print "closed", so the record has to
// disappear because its process is dead.
TEST_F(DesktopWindowTest, AWindowIsGoneWithItsProcess) {
  RunningChild child("desktop_window", {kTitle}, true);
  const std::uint64_t value = Ready(child);
  ASSERT_EQ(sim::ReadDesktop().windows.size(), 1u);
  child.Kill();
  EXPECT_TRUE(sim::ReadDesktop().windows.empty());
  EXPECT_FALSE(IsIconic(sim::WindowHandle(value)));
  // The two ways to reach a vanished window fail differently: a send has no answer, a post reports
  // an invalid handle.
  EXPECT_EQ(sim::SendWindowMessage(value, WM_CLOSE, 0, 0, 1s), std::nullopt);
  EXPECT_EQ(PostMessageW(sim::WindowHandle(value), WM_CLOSE, 0, 0), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DesktopWindowTest, FindWindowExWWalksEveryWindowOfTheTitleAndAPostedCloseReachesAnother) {
  RunningChild first("desktop_window", {kTitle}, true);
  const std::uint64_t a = Ready(first);
  // Started only after the first child reported its window, so the order of creation is known and
  // the walk below can expect a, then b, then null.
  RunningChild second("desktop_window", {kTitle}, true);
  const std::uint64_t b = Ready(second);

  EXPECT_EQ(FindWindowExW(nullptr, nullptr, std::nullopt, kTitle).value, sim::WindowHandle(a));
  // Passing the last window found as the second argument continues the walk behind it; null there
  // starts from the beginning.
  EXPECT_EQ(FindWindowExW(nullptr, sim::WindowHandle(a), std::nullopt, kTitle).value,
            sim::WindowHandle(b));
  EXPECT_EQ(FindWindowExW(nullptr, sim::WindowHandle(b), std::nullopt, kTitle).value, nullptr);
  // A parent window is refused, since the search covers top-level windows only.
  EXPECT_EQ(FindWindowExW(sim::WindowHandle(a), nullptr, std::nullopt, kTitle).error,
            ERROR_INVALID_PARAMETER);

  // The post returns without waiting for the window, so the test reads "closed" and waits for the
  // exit before it looks at the desktop again.
  EXPECT_EQ(PostMessageW(sim::WindowHandle(b), WM_CLOSE, 0, 0), 0u);
  EXPECT_EQ(second.ReadLine(), "closed");
  EXPECT_EQ(second.Wait(), 0);
  auto left = sim::ReadDesktop().windows;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].hwnd, a);
}

TEST_F(DesktopWindowTest, ASessionsEndReachesTheWindowProcedureThroughItsSocket) {
  RunningChild child("desktop_window", {kTitle, "hook"}, true);
  const std::uint64_t value = Ready(child);
  sim::SessionEnd end = sim::EndSession(value, 10s);
  // The 1 comes from ReportingProc itself; the 0 for WM_ENDSESSION comes from the host's procedure
  // behind it.
  EXPECT_EQ(end.query, 1);
  EXPECT_EQ(end.end, 0);
  // 17 is WM_QUERYENDSESSION and 22 is WM_ENDSESSION. The wparam of 1 on the second says that the
  // session really ends, which follows from the query having been agreed to.
  EXPECT_EQ(child.ReadLine(), "message 17 0");
  EXPECT_EQ(child.ReadLine(), "message 22 1");
  // The host's procedure still has the window: a close ends it.
  EXPECT_EQ(sim::SendWindowMessage(value, WM_CLOSE, 0, 0, 10s), 0);
  EXPECT_EQ(child.ReadLine(), "closed");
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DesktopWindowTest, TheRendererCallsBoundFunctionsOnTheWindowThreadAndLearnsTheWindowIsGone) {
  auto renderer = vx::testing::ScriptedRenderer({"drag", "min"});
  // Replaces the runtime from SetUp. It has to happen before the child starts, because the child's
  // NewWebView depends on the runtime declared by then.
  ASSERT_EQ(sim::SetWebViewRuntime(sim::RendererCommand{renderer.program, renderer.arguments}), 0u);
  RunningChild child("desktop_window", {kTitle, "navigate"}, true);
  const std::uint64_t value = Ready(child);
  // The renderer shares the window's output.
  std::vector<std::string> lines;
  // Renderer and window are two processes writing to one output, so the order of their lines is
  // not fixed and they are sorted before comparing. A missing line becomes "(none)" and shows up
  // in the mismatch.
  for (int i = 0; i < 3; ++i) lines.push_back(child.ReadLine().value_or("(none)"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[renderer] opened http://127.0.0.1:9091/#token=t",
                                             "winctl drag on the window thread",
                                             "winctl min on the window thread"}));
  EXPECT_EQ(sim::SendWindowMessage(value, WM_CLOSE, 0, 0, 10s), 0);
  lines.clear();
  // The same race at the end: the renderer's notice and the child's "closed" may come in either
  // order.
  for (int i = 0; i < 2; ++i) lines.push_back(child.ReadLine().value_or("(none)"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[renderer] window gone", "closed"}));
  EXPECT_EQ(child.Wait(), 0);
}

// Two failures with different traces: without a runtime the host returns null and makes no window,
// while a controller that cannot be created throws when the window already exists.
TEST_F(DesktopWindowTest,
       TheHostMakesNoWindowWithoutARuntimeAndAFailingCreationThrowsAfterMakingIt) {
  ASSERT_EQ(sim::SetWebViewRuntime(std::nullopt), 0u);
  EXPECT_EQ(NewWebView({.title = kTitle}), nullptr);
  EXPECT_TRUE(sim::ReadDesktop().windows.empty());

  ASSERT_EQ(sim::SetWebViewRuntime(sim::RendererCommand{"/bin/true", {}}), 0u);
  // The window's title selects the call to fail.
  sim::InjectFault(
      {.function = "CreateCoreWebView2Controller", .argument = kTitle, .error = ERROR_GEN_FAILURE});
  EXPECT_THROW(NewWebView({.title = kTitle}), WebViewFault);
  auto windows = sim::ReadDesktop().windows;
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].process, GetCurrentProcessId());
  // Left behind until a modal loop of this thread takes the close.
  EXPECT_EQ(PostMessageW(sim::WindowHandle(windows[0].hwnd), WM_CLOSE, 0, 0), 0u);
  // The post only queued the message. This thread runs no loop, so the window is still there.
  EXPECT_EQ(sim::ReadDesktop().windows.size(), 1u);
  // The box's modal loop also dispatches this thread's queued messages, and so the close is
  // handled before the call returns. With no answer scripted, the default button gives IDOK.
  EXPECT_EQ(MessageBoxW(nullptr, "text", "caption", MB_OK).value, IDOK);
  EXPECT_TRUE(sim::ReadDesktop().windows.empty());
}

// Here the window belongs to the test process, so the changes refused across processes succeed.
// The answers of DwmSetWindowAttribute depend on the build: 19045 refuses attributes 33 to 35,
// 22631 takes them.
TEST_F(DesktopWindowTest, OwnWindowsTakeStyleProcedurePlaceAndDwmCallsTheBuildKnows) {
  struct Case {
    ULONG build;
    std::vector<std::pair<DWORD, HRESULT>> answers;
  };
  const Case cases[] = {
      {19045, {{19, S_OK}, {20, S_OK}, {33, E_INVALIDARG}, {34, E_INVALIDARG}, {35, E_INVALIDARG}}},
      {22631, {{19, S_OK}, {20, S_OK}, {33, S_OK}, {34, S_OK}, {35, S_OK}}},
  };
  for (const Case& c : cases) {
    // Each case gets a machine of its own with its own build, which is why the runtime from SetUp
    // must be declared again.
    vx::testing::ScopedSimMachine machine({.build = c.build});
    ASSERT_EQ(sim::SetWebViewRuntime(sim::RendererCommand{"/bin/true", {}}), 0u);
    auto view = NewWebView({.title = kTitle, .width = 380, .height = 640});
    ASSERT_NE(view, nullptr);
    HWND window = view->Window();
    auto before = SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    // The call returns the style it replaced, which is the one the host gave the window.
    EXPECT_EQ(before.value, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    EXPECT_EQ(SetWindowLongPtrW(window, 7, 0).error, ERROR_INVALID_INDEX);
    EXPECT_EQ(SetWindowPos(window, HWND_TOP, 5, 6, 7, 8, SWP_NOZORDER), 0u);
    // SWP_NOMOVE makes the call ignore 50 and 60, so only the size changes. After the first call
    // left 5, 6, 7, 8, the window ends at 5, 6, 380, 640.
    EXPECT_EQ(SetWindowPos(window, HWND_TOP, 50, 60, 380, 640, SWP_NOMOVE), 0u);
    const std::uint32_t value = 2;
    for (const auto& [attribute, answer] : c.answers) {
      EXPECT_EQ(DwmSetWindowAttribute(window, attribute, std::as_bytes(std::span(&value, 1))),
                answer)
          << c.build << " " << attribute;
    }
    EXPECT_EQ(DwmExtendFrameIntoClientArea(window, {0, 0, 0, 1}), S_OK);
    sim::WindowRecord w = sim::ReadDesktop().windows.at(0);
    EXPECT_EQ(w.style, static_cast<std::uint64_t>(WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(PlaceOf(w), (Place{5, 6, 380, 640}));
    // Refused calls are logged too, so the log has five entries on both builds, while the stored
    // attributes are only the accepted ones: two on 19045, five on 22631.
    EXPECT_EQ(w.dwm_calls.size(), c.answers.size());
    for (const auto& [attribute, answer] : c.answers) {
      EXPECT_EQ(w.dwm.contains(attribute), answer == S_OK) << c.build << " " << attribute;
    }
    EXPECT_EQ(w.margins, (sim::WindowMargins{0, 0, 0, 1}));
    // Dropping the view destroys its window at once; the test runs no message loop for it.
    view.reset();
    EXPECT_TRUE(sim::ReadDesktop().windows.empty());
  }
}

TEST_F(DesktopWindowTest, TheSessionAndStationAreTheOnesTheMachineDeclares) {
  struct Case {
    DWORD session;
    bool visible;
  };
  for (const Case& c : {Case{1, true}, Case{0, true}, Case{1, false}}) {
    ASSERT_EQ(sim::SetDesktopSession(c.session), 0u);
    ASSERT_EQ(sim::SetWindowStationVisible(c.visible), 0u);
    // 99 is none of the declared sessions, so a call that left the output untouched would fail the
    // comparison.
    DWORD session = 99;
    EXPECT_EQ(ProcessIdToSessionId(GetCurrentProcessId(), &session), 0u);
    EXPECT_EQ(session, c.session);
    auto station = GetProcessWindowStation();
    ASSERT_EQ(station.error, 0u);
    std::array<std::byte, kUserObjectFlagsSize> flags{};
    DWORD needed = 0;
    EXPECT_EQ(GetUserObjectInformationW(station.value, UOI_FLAGS, flags, &needed), 0u);
    EXPECT_EQ(needed, kUserObjectFlagsSize);
    // USEROBJECTFLAGS holds two 4-byte BOOLs before dwFlags, which puts the flags at byte 8.
    // WSF_VISIBLE is 1 and so lies in the lowest byte.
    EXPECT_EQ(static_cast<DWORD>(flags[8]) & WSF_VISIBLE, c.visible ? WSF_VISIBLE : 0u);
  }
  // Eight bytes end just before dwFlags. The call refuses the buffer but still reports the size it
  // needs.
  std::array<std::byte, 8> small{};
  DWORD needed = 0;
  EXPECT_EQ(GetUserObjectInformationW(GetProcessWindowStation().value, UOI_FLAGS, small, &needed),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, kUserObjectFlagsSize);
  EXPECT_EQ(GetUserObjectInformationW(nullptr, UOI_FLAGS, small, nullptr), ERROR_INVALID_HANDLE);
  DWORD session = 0;
  // A process id far above those handed out here, so no process has it.
  EXPECT_EQ(ProcessIdToSessionId(0x7ffffff0, &session), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sim::SetScreenSize(300, 500), 0u);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 300);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 500);
}

}  // namespace
}  // namespace vx::win
