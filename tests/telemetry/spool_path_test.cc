/*
 * Checks how the default spool path is chosen from the environment and how the funnel spool's path
 * follows from it. ProgramData wins over LOCALAPPDATA, and with neither the path is empty.
 */
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/spool.h"

namespace vx::telemetry {
namespace {

using SpoolPathTest = testing::SimMachineTest;

TEST_F(SpoolPathTest, ProgramDataFirstThenLocalAppDataThenNone) {
  struct Case {
    // Null removes the variable and "" sets it to nothing; both must lead to the next choice.
    const char* program_data;  // null: unset
    const char* local_app_data;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\ProgramData", "C:\\Users\\vx\\AppData\\Local",
       "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json"},
      {"", "C:\\Users\\vx\\AppData\\Local",
       "C:\\Users\\vx\\AppData\\Local\\VivuZaruvuVeDa\\telemetry-spool.json"},
      {nullptr, "C:\\Users\\vx\\AppData\\Local",
       "C:\\Users\\vx\\AppData\\Local\\VivuZaruvuVeDa\\telemetry-spool.json"},
      {nullptr, nullptr, ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Both variables are set in each round, so no value is carried over from the case before.
    testing::SetEnvironment("ProgramData", c.program_data);
    testing::SetEnvironment("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(DefaultSpoolPath(), c.want) << (c.program_data ? c.program_data : "(unset)");
  }
}

TEST_F(SpoolPathTest, FunnelSpoolLiesBesideTheEngineSpool) {
  EXPECT_EQ(DefaultFunnelSpoolPath("C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json"),
            "C:\\ProgramData\\VivuZaruvuVeDa\\funnel-spool.json");
  // No engine spool path means no funnel spool path either, rather than a bare file name.
  EXPECT_EQ(DefaultFunnelSpoolPath(""), "");
}

}  // namespace
}  // namespace vx::telemetry
