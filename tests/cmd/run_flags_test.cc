// The engine program's run-mode command line: its flags and durations, and
// what it refuses before it runs.
#include "vx-engine/run_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDefaultServer = "https://service.example";

struct FlagCase {
  std::vector<std::string> args;
  // Expected when parsing succeeds.
  bool run = false;
  bool version = false;
  std::string machine;
  std::string server = kDefaultServer;
  std::string config_path = "/config/engine";
  SteadyDuration ureport = 60s;
  SteadyDuration sync = 30s;
};

TEST(RunFlagsTest, ParsesEachFormOfAFlag) {
  const std::vector<FlagCase> cases = {
      {.args = {}},
      {.args = {"-v"}, .version = true},
      {.args = {"-run", "-machine", "m-1"}, .run = true, .machine = "m-1"},
      {.args = {"--run", "--machine=m-2"}, .run = true, .machine = "m-2"},
      {.args = {"-run=true", "-run=false"}},
      {.args = {"-run=1", "-v=0"}, .run = true},
      {.args = {"-server", "http://127.0.0.1:8080", "-config-path=/c"},
       .server = "http://127.0.0.1:8080",
       .config_path = "/c"},
      // A value may itself start with a dash when it follows its flag.
      {.args = {"-machine", "-odd"}, .machine = "-odd"},
      {.args = {"-ureport-every", "1m30s", "-sync-every=300ms"}, .ureport = 90s, .sync = 300ms},
      {.args = {"-sync-every=0", "-ureport-every=1h"}, .ureport = 1h, .sync = 0s},
      // Parsing stops at the first argument that is not a flag.
      {.args = {"-run", "rest", "-machine", "m"}, .run = true},
      {.args = {"-run", "-", "-machine", "m"}, .run = true},
  };
  for (const FlagCase& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result<RunFlags> f = ParseRunFlags(c.args, kDefaultServer);
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(f->run, c.run);
    EXPECT_EQ(f->version, c.version);
    EXPECT_EQ(f->machine, c.machine);
    EXPECT_EQ(f->server, c.server);
    EXPECT_EQ(f->config_path, c.config_path);
    EXPECT_EQ(f->ureport_every, c.ureport);
    EXPECT_EQ(f->sync_every, c.sync);
  }
}

TEST(RunFlagsTest, RefusesWhatItCannotRead) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-run", "--verbose"}, "flag provided but not defined: -verbose"},
      {{"-machine"}, "flag needs an argument: -machine"},
      {{"-run", "-server"}, "flag needs an argument: -server"},
      {{"-run=yes"}, "invalid boolean value \"yes\" for -run"},
      {{"-sync-every", "30"}, "time: invalid duration \"30\""},
      {{"-sync-every="}, "time: invalid duration \"\""},
      {{"-ureport-every=-1s"}, "time: invalid duration \"-1s\""},
      {{"-ureport-every=1d"}, "time: invalid duration \"1d\""},
      {{"-ureport-every=1s5"}, "time: invalid duration \"1s5\""},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(text);
    Result<RunFlags> f = ParseRunFlags(args, kDefaultServer);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().code(), "flag_invalid");
    EXPECT_EQ(f.error().text(), text);
  }
}

TEST(RunFlagsTest, TheBaseUrlIsCheckedBeforeTheMachine) {
  struct Case {
    std::string server;
    std::string machine;
    std::string code;  // "": accepted
  };
  const std::vector<Case> cases = {
      {"https://service.example", "m-1", ""},
      {"http://127.0.0.1:8443", "m-1", ""},
      {"http://service.example", "m-1", "base_url_not_https"},
      {"http://service.example", "", "base_url_not_https"},
      {"::not a url", "", "base_url_invalid"},
      {"https://service.example", "", "machine_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + c.machine);
    RunFlags f{.run = true, .machine = c.machine, .server = c.server};
    Error err = CheckRunFlags(f);
    EXPECT_EQ(err.code(), c.code) << err.text();
    if (c.code == "machine_missing") {
      EXPECT_EQ(err.text(), "-run 需要 -machine <machineId>");
    }
  }
}

}  // namespace
}  // namespace vx::cmd
