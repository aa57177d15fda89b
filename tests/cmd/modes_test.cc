// Which way the program runs for a command line: its short-cuts first,
// then app mode by default and the order the mode flags win in.
#include "vx-engine/modes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vx::cmd {
namespace {

TEST(ModesTest, TheFirstShortcutOrModeSetWins) {
  struct Case {
    std::vector<std::string> args;
    std::optional<Shortcut> shortcut;
    RunMode mode = RunMode::kApp;  // when no short-cut
    bool uses_service = true;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, RunMode::kApp},
      {{"-c", "C:\\cfg.json"}, std::nullopt, RunMode::kConfigFile, false},
      {{"-app", "-c", "C:\\cfg.json"}, std::nullopt, RunMode::kApp},
      {{"-run", "-c", "C:\\cfg.json"}, std::nullopt, RunMode::kRun},
      {{"-wifi", "-app"}, std::nullopt, RunMode::kWifi},
      {{"-serve", "-app"}, std::nullopt, RunMode::kApp},
      {{"-run", "-serve"}, std::nullopt, RunMode::kServe},
      {{"-run"}, std::nullopt, RunMode::kRun},
      {{"-app=false"}, std::nullopt, RunMode::kApp},
      {{"-v", "-recover-network"}, Shortcut::kVersion},
      {{"-recover-network", "-v-build"}, Shortcut::kBuildInfo},
      {{"-recover-network", "-app"}, Shortcut::kRecoverNetwork},
      {{"-c", "x", "-v-build"}, Shortcut::kBuildInfo},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result<RunFlags> f = ParseRunFlags(c.args, {});
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(ShortcutOf(*f), c.shortcut);
    if (c.shortcut) continue;
    const RunMode mode = ChooseRunMode(*f);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(UsesService(mode), c.uses_service);
    // Defaulted app mode sets the flag the later steps read.
    if (mode == RunMode::kApp) {
      EXPECT_TRUE(f->app);
    }
  }
}

}  // namespace
}  // namespace vx::cmd
