// The engine program's run-mode command line: its flags and durations, and
// what it refuses before it runs.
#include "vx-engine/run_flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDefaultServer = "https://service.example";
const FlagDefaults kDefaults{.server = kDefaultServer, .pass = "pass-1234"};

// The initial values are what parsing should give when a flag is absent, so each case names only
// the fields its arguments change, and all the others are still compared.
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
  // When a flag is repeated the last one stands, so "-run=true", "-run=false" ends as false.
  // Durations add up their parts: "1m30s" is 60 + 30 = 90 seconds. After "rest" or a lone "-"
  // nothing more is read, so machine stays empty in those cases.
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
    Result<RunFlags> f = ParseRunFlags(c.args, kDefaults);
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
  // A boolean takes its value only after "=", while other flags may use the next argument and are
  // refused when there is none. The messages show one dash even where two were typed. A duration
  // needs a unit, so "30" is refused, although the test above accepts a bare "0".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-run", "--verbose"}, "flag provided but not defined: -verbose"},
      {{"-machine"}, "flag needs an argument: -machine"},
      {{"-run", "-server"}, "flag needs an argument: -server"},
      {{"-run=yes"}, "invalid boolean value \"yes\" for -run"},
      {{"-sync-every", "30"},
       "invalid value \"30\" for flag -sync-every: time: invalid duration \"30\""},
      {{"-sync-every="}, "invalid value \"\" for flag -sync-every: time: invalid duration \"\""},
      {{"-ureport-every=-1s"},
       "invalid value \"-1s\" for flag -ureport-every: time: invalid duration \"-1s\""},
      {{"-ureport-every=1d"},
       "invalid value \"1d\" for flag -ureport-every: time: invalid duration \"1d\""},
      {{"-ureport-every=1s5"},
       "invalid value \"1s5\" for flag -ureport-every: time: invalid duration \"1s5\""},
      {{"-sync-every", "1069766728517248h"},
       "invalid value \"1069766728517248h\" for flag -sync-every: time: invalid duration "
       "\"1069766728517248h\""},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(text);
    Result<RunFlags> f = ParseRunFlags(args, kDefaults);
    ASSERT_FALSE(f.ok());
    // All refusals share this code, so only the text tells them apart.
    EXPECT_EQ(f.error().code(), "flag_invalid");
    EXPECT_EQ(f.error().text(), text);
  }
}

// A duration is counted in nanoseconds: each unit's largest count that
// fits is taken as it is, one more is refused instead of wrapping.
TEST(RunFlagsTest, ADurationPastItsRangeIsRefusedNotWrapped) {
  struct Case {
    std::string text;
    std::optional<SteadyDuration> want;  // nullopt: refused
  };
  // The limit is 9223372036854775807 ns. 2562047h is 9223369200 s and fits, while 2562048h is
  // 9223372800 s and does not. Adding 47m16s (2836 s) to the former gives 9223372036 s, which
  // leaves room for 854 ms but not for 855. In "99999999999999999999s" the number alone is already
  // too large for 64 bits, before any unit is applied.
  const std::vector<Case> cases = {
      {"9223372036854ms", 9223372036854ms},
      {"9223372036855ms", std::nullopt},
      {"9223372036s", 9223372036s},
      {"9223372037s", std::nullopt},
      {"153722867m", 153722867min},
      {"153722868m", std::nullopt},
      {"2562047h", 2562047h},
      {"2562048h", std::nullopt},
      // Within range unit by unit, past it only once they are added up.
      {"2562047h47m16s854ms", SteadyDuration(9223372036854000000)},
      {"2562047h47m16s855ms", std::nullopt},
      {"2562047h2562047h", std::nullopt},
      // Values that used to come out as about a millisecond, or negative.
      {"1069766728517248h", std::nullopt},
      {"222222225m", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"-1s", std::nullopt},
      {"", std::nullopt},
      {"1e3s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<SteadyDuration> d = ParseFlagDuration(c.text);
    if (c.want) {
      ASSERT_TRUE(d.ok()) << d.error().text();
      EXPECT_EQ(*d, *c.want);
    } else {
      // The streamed count is evaluated only when the assertion fails, which is exactly when d
      // holds a value.
      ASSERT_FALSE(d.ok()) << d->count();
      EXPECT_EQ(d.error().text(), "time: invalid duration \"" + c.text + "\"");
    }
  }
}

TEST(RunFlagsTest, TheBaseUrlIsCheckedBeforeTheMachine) {
  struct Case {
    std::string server;
    std::string machine;
    std::string code;  // "": accepted
  };
  // Plain http is accepted for the loopback address but not for a named host. The case with both a
  // plain http host and no machine fixes the order: it must report the URL, not the missing
  // machine.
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
    // An accepted set of flags gives an error with an empty code, so one comparison covers both
    // outcomes.
    EXPECT_EQ(err.code(), c.code) << err.text();
    if (c.code == "machine_missing") {
      EXPECT_EQ(err.text(), "-run 需要 -machine <machineId>");
    }
  }
}

// The path is pasted after the base URL: one that could name a host of its
// own is refused before anything is sent.
TEST(RunFlagsTest, TheConfigurationPathIsAPlainAbsolutePath) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/config/engine", true}, {"/c", true},        {"@127.0.0.2:8080/config/engine", false},
      {"@host/x", false},       {"//host/x", false}, {"/x?y", false},
      {"/x#y", false},          {"\\x", false},      {"/x\x01", false},
      {"config/engine", false}, {"", false},
  };
  for (const auto& [path, valid] : cases) {
    SCOPED_TRACE(path);
    // The machine and the loopback server pass their own checks, so the path alone decides the
    // result.
    RunFlags f{.run = true, .machine = "m-1", .server = "http://127.0.0.1:1", .config_path = path};
    Error err = CheckRunFlags(f);
    if (valid) {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_EQ(err.code(), "request_path_invalid");
      EXPECT_EQ(err.text(), "-config-path: 接口路径必须是以 / 开头的纯路径");
    }
  }
}

}  // namespace
}  // namespace vx::cmd
