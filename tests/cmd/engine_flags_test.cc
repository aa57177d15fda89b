// The whole command line: each flag's default as the build sets it, each
// kind read from its forms, the names the command line gave (a credentials
// file may not replace those), the help request and the usage.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vx-engine/run_flags.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

// Only the server and the password come from here; the other defaults expected below, such as
// "quest", are not passed in.
const FlagDefaults kDefaults{.server = "https://service.example", .pass = "pass-1234"};

TEST(EngineFlagsTest, NoArgumentsGiveEveryDefault) {
  Result<RunFlags> f = ParseRunFlags({}, kDefaults);
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->config, "");
  // One true switch among the seven is enough to fail this.
  EXPECT_FALSE(f->version || f->version_build || f->run || f->wifi || f->app || f->serve ||
               f->recover_network);
  EXPECT_EQ(f->ssid, "quest");
  EXPECT_EQ(f->pass, "pass-1234");
  EXPECT_EQ(f->wifi_backend, "");
  // The one switch that is on by default, so a command line can change it only with the "=false"
  // form.
  EXPECT_TRUE(f->wifi_telemetry_v2);
  EXPECT_EQ(f->duration, 0s);
  EXPECT_EQ(f->serve_addr, "127.0.0.1:9091");
  EXPECT_EQ(f->server, "https://service.example");
  EXPECT_EQ(f->machine, "");
  EXPECT_EQ(f->credentials_file, "");
  EXPECT_EQ(f->config_path, "/config/engine");
  EXPECT_EQ(f->ureport_every, 60s);
  EXPECT_EQ(f->sync_every, 30s);
  EXPECT_EQ(f->uiq, "");
  // A field filled from a default leaves no name here; only the command line adds one.
  EXPECT_TRUE(f->given.empty());
}

TEST(EngineFlagsTest, EachFlagIsReadAndNamedAsGiven) {
  // `holds` checks just the fields its case is about, while `given` is compared whole, so a name
  // recorded too many fails as well as a missing one.
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const RunFlags&)> holds;
    std::set<std::string, std::less<>> given;
  };
  const std::vector<Case> cases = {
      {{"-c", "C:\\cfg.json"}, [](const RunFlags& f) { return f.config == "C:\\cfg.json"; }, {"c"}},
      {{"-v-build"}, [](const RunFlags& f) { return f.version_build && !f.version; }, {"v-build"}},
      {{"-wifi", "-app", "-serve"},
       [](const RunFlags& f) { return f.wifi && f.app && f.serve && !f.run; },
       {"wifi", "app", "serve"}},
      // A bool flag never takes the next argument: parsing stops there.
      {{"-app", "false", "-serve"}, [](const RunFlags& f) { return f.app && !f.serve; }, {"app"}},
      {{"-wifi-telemetry-v2=false"},
       [](const RunFlags& f) { return !f.wifi_telemetry_v2; },
       {"wifi-telemetry-v2"}},
      // Given with its default value is still given.
      {{"-ssid", "quest", "--pass=pass-1234", "-machine="},
       [](const RunFlags& f) {
         // "-machine=" gives an empty value, the same as the default, yet its name must still be
         // in `given`.
         return f.ssid == "quest" && f.pass == "pass-1234" && f.machine.empty();
       },
       {"ssid", "pass", "machine"}},
      {{"-ssid", "a", "-ssid", "b"}, [](const RunFlags& f) { return f.ssid == "b"; }, {"ssid"}},
      {{"-wifi-backend", "Modern", "-duration", "30s", "-serve-addr="},
       [](const RunFlags& f) {
         return f.wifi_backend == "Modern" && f.duration == 30s && f.serve_addr.empty();
       },
       {"wifi-backend", "duration", "serve-addr"}},
      {{"-credentials-file=C:\\c.json", "-uiq", "demo=off&shot=1", "-recover-network"},
       [](const RunFlags& f) {
         // The "=" signs inside a value that is an argument of its own do not split it.
         return f.credentials_file == "C:\\c.json" && f.uiq == "demo=off&shot=1" &&
                f.recover_network;
       },
       {"credentials-file", "uiq", "recover-network"}},
      // What follows the first non-flag argument is neither read nor given.
      {{"-serve", "extra", "-machine", "m"},
       [](const RunFlags& f) { return f.serve && f.machine.empty(); },
       {"serve"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result<RunFlags> f = ParseRunFlags(c.args, kDefaults);
    // A failed parse ends the whole test here, since the next lines read the flags out of the
    // result.
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_TRUE(c.holds(*f));
    EXPECT_EQ(f->given, c.given);
  }
}

TEST(EngineFlagsTest, HelpIsAskedByItsTwoNamesAndAValueIsNoFlag) {
  // Help wins after flags that were read well, and also when it carries a value, as in "-h=1".
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-help"}, {"-v", "-h"}, {"-machine", "m", "-h=1"}}) {
    Result<RunFlags> f = ParseRunFlags(args, kDefaults);
    ASSERT_FALSE(f.ok()) << args[0];
    // Help comes back as an error, so a caller has to tell it from a bad command line by the code.
    EXPECT_EQ(f.error().code(), kFlagHelp);
  }
  // An unknown flag before it is the error; a value that reads "-h" is a value.
  EXPECT_EQ(ParseRunFlags({"-x", "-h"}, kDefaults).error().code(), kFlagInvalid);
  // A text flag takes the next argument as it stands, even with a leading dash.
  Result<RunFlags> f = ParseRunFlags({"-ssid", "-h"}, kDefaults);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->ssid, "-h");
  // A number without a unit is no duration: "30" is refused where "30s" is read.
  EXPECT_EQ(ParseRunFlags({"-duration=30"}, kDefaults).error().text(),
            "invalid value \"30\" for flag -duration: time: invalid duration \"30\"");
  EXPECT_EQ(ParseRunFlags({"-wifi-telemetry-v2=no"}, kDefaults).error().text(),
            "invalid boolean value \"no\" for -wifi-telemetry-v2");
}

TEST(EngineFlagsTest, TheUsageListsEveryFlagInOrderWithTheBuildsDefaults) {
  // The order counts, and a default is shown only where it is neither empty nor false: "-c text"
  // has none, while the zero duration is printed as 0s.
  const std::vector<std::string> want = {
      "-c text",
      "-v",
      "-v-build",
      "-run",
      "-wifi",
      "-app",
      "-ssid text (default \"quest\")",
      "-pass text (default \"pass-1234\")",
      "-wifi-backend text",
      "-wifi-telemetry-v2 (default true)",
      "-duration duration (default 0s)",
      "-serve",
      "-serve-addr text (default \"127.0.0.1:9091\")",
      "-server text (default \"https://service.example\")",
      "-machine text",
      "-credentials-file text",
      "-config-path text (default \"/config/engine\")",
      "-ureport-every duration (default 1m)",
      "-sync-every duration (default 30s)",
      "-uiq text",
      "-recover-network",
  };
  std::istringstream usage(Usage(kDefaults));
  std::string line;
  // The heading is taken off first, so that the loop below meets only flag lines and help lines.
  ASSERT_TRUE(std::getline(usage, line));
  EXPECT_TRUE(line.starts_with("usage: vx-helper-wifi")) << line;
  std::vector<std::string> flags;
  std::vector<std::string> helps;
  while (std::getline(usage, line)) {
    // Two spaces and a dash mark a flag's line; substr(2) drops the indent and keeps the dash. Any
    // other line counts as help, so a help text wrapped onto a second line would break the count
    // below.
    if (line.starts_with("  -")) {
      flags.push_back(line.substr(2));
    } else {
      helps.push_back(line);
    }
  }
  EXPECT_EQ(flags, want);
  // Checked with ASSERT because fixed indexes follow: 1 is the help of "-v" and 12 that of
  // "-serve-addr", by their places in `want`.
  ASSERT_EQ(helps.size(), want.size());
  EXPECT_EQ(helps[1], "      print version");
  EXPECT_EQ(helps[12], "      本地控制 API 监听地址");
  // The indent is six spaces, so a line of size 6 holds no text.
  for (const std::string& h : helps) EXPECT_GT(h.size(), 6u) << "a flag without its help";
}

TEST(EngineFlagsTest, AFormattedDurationReadsBackAsItself) {
  // Units that come to zero are left out: 3601500ms is 1h, no minutes, 1s and 500ms, hence
  // "1h1s500ms", and 60s is "1m". Zero itself still needs a unit, "0s".
  const std::vector<std::pair<SteadyDuration, std::string>> cases = {
      {0s, "0s"}, {300ms, "300ms"},         {30s, "30s"}, {60s, "1m"}, {90s, "1m30s"},
      {1h, "1h"}, {3601500ms, "1h1s500ms"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(FormatFlagDuration(d), text);
    // Reading the text back ties the formatter to the parser, so a default printed in the usage
    // can be typed as a flag's value.
    Result<SteadyDuration> back = ParseFlagDuration(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace vx::cmd
