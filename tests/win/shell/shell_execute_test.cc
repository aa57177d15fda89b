// Opening documents through the shell: a web link starts the machine's
// default browser with the URL as it was given, anything without an
// association is refused, and every call is recorded with what it started.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/recording_browser.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/shellapi.h"
#include "win/sim/core/testing.h"
#include "win/sim/shell/shell_testing.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

// Sends links and files through ShellExecuteW and checks three things: the returned error, what a
// browser process really received, and the record kept by the simulation. DeclareBrowser installs
// a browser that writes the URLs it is given to a file, and WaitForBrowserUrls reads them back
// from there. Tests about refusals need no such file and set the default browser command directly,
// or leave it unset.
class ShellExecuteTest : public vx::testing::SimMachineTest {
 protected:
  // Returns the path of the file the browser writes to, which the caller passes to
  // WaitForBrowserUrls. An empty path means that the browser could not be declared.
  std::string DeclareBrowser() {
    std::string file = vx::testing::DeclareRecordingBrowser(machine_.dir());
    EXPECT_FALSE(file.empty());
    return file;
  }
};

TEST_F(ShellExecuteTest, WebLinkStartsTheBrowserWithTheExactUrl) {
  const std::string urls = DeclareBrowser();
  // The links hold what a careless launch would alter: an escape, an ampersand, angle brackets, a
  // fragment, and a scheme and host in capitals. They must arrive unchanged.
  const std::string links[] = {"https://example.com/pay?mchid=a%20b&x=<1>#frag",
                               "HTTP://Example.COM"};
  for (const std::string& link : links) {
    EXPECT_EQ(ShellExecuteW(nullptr, "", link, "", "", SW_SHOWNORMAL), 0u) << link;
  }
  // The two browsers run at once: either may write first.
  auto seen = vx::testing::WaitForBrowserUrls(urls, 2, 10s);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want(std::begin(links), std::end(links));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);

  // Unlike the browsers' output, the records follow the order of the calls, so they can be
  // compared by index without sorting.
  auto calls = sim::ShellExecutions();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].file, links[0]);
  EXPECT_EQ(calls[0].verb, "");
  EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(calls[0].error, 0u);
  EXPECT_NE(calls[0].process_id, 0u);
  // The second link gets a process of its own.
  EXPECT_NE(calls[1].process_id, calls[0].process_id);
}

TEST_F(ShellExecuteTest, WhatHasNoAssociationIsRefusedAndRecorded) {
  struct Case {
    bool browser;
    const char* verb;
    const char* file;
    DWORD want;
  };
  // Most rows differ from a working call in one respect. "http:example.com" lacks the slashes
  // after its scheme, and an empty file is a bad parameter and not a missing association.
  const Case cases[] = {
      {false, "", "https://example.com", ERROR_NO_ASSOCIATION},  // a PC without a browser
      {true, "", "file:///C:/Windows/win.ini", ERROR_NO_ASSOCIATION},
      {true, "", "C:\\Windows\\win.ini", ERROR_NO_ASSOCIATION},
      {true, "", "mailto:someone@example.com", ERROR_NO_ASSOCIATION},
      {true, "", "http:example.com", ERROR_NO_ASSOCIATION},
      {true, "print", "https://example.com", ERROR_NO_ASSOCIATION},
      {true, "", "", ERROR_INVALID_PARAMETER},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    // An empty command means no default browser. It is set again for each row, and the last row
    // leaves /bin/true in place for the "open" call after the loop.
    ASSERT_EQ(sim::SetDefaultBrowser(c.browser ? sim::BrowserCommand{.program = "/bin/true"}
                                               : sim::BrowserCommand{}),
              0u);
    EXPECT_EQ(ShellExecuteW(nullptr, c.verb, c.file, "", "", SW_SHOWNORMAL), c.want) << c.file;
    auto calls = sim::ShellExecutions();
    // Records add up over the loop, and refused calls are recorded too: one after the first row,
    // seven after the last.
    ASSERT_EQ(calls.size(), ++n);
    EXPECT_EQ(calls.back().file, c.file);
    EXPECT_EQ(calls.back().verb, c.verb);
    EXPECT_EQ(calls.back().error, c.want);
    EXPECT_EQ(calls.back().process_id, 0u);
  }
  // The "open" verb is the default one.
  EXPECT_EQ(ShellExecuteW(nullptr, "open", "https://example.com", "", "", SW_SHOWNORMAL), 0u);
}

TEST_F(ShellExecuteTest, ABrowserThatCannotStartFailsWithTheStartError) {
  // Declaring a program that does not exist succeeds; the error comes up only when a link is
  // opened, and is both returned and recorded.
  ASSERT_EQ(sim::SetDefaultBrowser({.program = "C:\\Program Files\\Missing\\browser.exe"}), 0u);
  EXPECT_EQ(ShellExecuteW(nullptr, "", "https://example.com", "", "", SW_SHOWNORMAL),
            ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(sim::ShellExecutions().size(), 1u);
  EXPECT_EQ(sim::ShellExecutions()[0].error, ERROR_PATH_NOT_FOUND);
}

TEST_F(ShellExecuteTest, DeclaredFaultsMatchTheFile) {
  const std::string urls = DeclareBrowser();
  sim::InjectFault({.function = "ShellExecuteW",
                    .argument = "https://fails.example",
                    .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(ShellExecuteW(nullptr, "", "https://fails.example", "", "", SW_SHOWNORMAL),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(ShellExecuteW(nullptr, "", "https://works.example", "", "", SW_SHOWNORMAL), 0u);
  // One URL is awaited and it must be the second link, so the faulted call may not have handed its
  // own to the browser.
  EXPECT_EQ(vx::testing::WaitForBrowserUrls(urls, 1, 10s),
            std::vector<std::string>{"https://works.example"});
}

}  // namespace
}  // namespace vx::win
