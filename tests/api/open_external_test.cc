// Opening a link: the shell gets the URL exactly as given and the default
// verb; what it cannot do comes back with its Windows error.
#include "api/open_external.h"

#include <gtest/gtest.h>

#include "support/recording_browser.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/shellapi.h"
#include "win/sim/core/testing.h"
#include "win/sim/shell/shell_testing.h"

namespace vx::api {
namespace {

using namespace std::chrono_literals;
using OpenExternalTest = testing::SimMachineTest;

TEST_F(OpenExternalTest, TheBrowserGetsTheUrlAsGiven) {
  const std::string urls = testing::DeclareRecordingBrowser(machine_.dir());
  ASSERT_FALSE(urls.empty());
  const std::string url = "HTTPS://pay.example.com/traffic/index?mchid=M%201&x=%E4%B8%AD#top";
  ASSERT_FALSE(OpenExternal(url));
  EXPECT_EQ(testing::WaitForBrowserUrls(urls, 1, 10s), std::vector<std::string>{url});
  auto calls = win::sim::ShellExecutions();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, url);
  EXPECT_EQ(calls[0].verb, "");
  EXPECT_EQ(calls[0].parameters, "");
  EXPECT_EQ(calls[0].directory, "");
  EXPECT_EQ(calls[0].show, win::SW_SHOWNORMAL);
}

TEST_F(OpenExternalTest, FailuresNameTheirStep) {
  Error no_browser = OpenExternal("https://example.com");
  EXPECT_EQ(no_browser.text(),
            "ShellExecuteW browser URL: No application is associated with the specified file "
            "for this operation.");
  EXPECT_TRUE(IsWin32(no_browser, win::ERROR_NO_ASSOCIATION));

  Error nul = OpenExternal(std::string("https://example.com/\0x", 21));
  EXPECT_TRUE(nul.text().starts_with("encode browser URL: ")) << nul.text();
  // Refused before the shell was asked.
  EXPECT_EQ(win::sim::ShellExecutions().size(), 1u);
}

}  // namespace
}  // namespace vx::api
