// The provenance line: its six fields in order, the toolchain field twice.
#include "vx-setup/build_info.h"

#include <gtest/gtest.h>

namespace vx::setup {
namespace {

// The arguments name no version, yet 1.9.12 appears four times in the expected text, so a version
// bump has to change this literal too. Blanks part the fields, bars part the metadata, and one
// newline ends the line.
TEST(BuildInfoLineTest, NamesVersionCommitTimeAndToolchainAndRepeatsThemInTheMetadata) {
  std::string line = BuildInfoLine({.commit = "abc123",
                                    .source_commit_time = "2024-05-01T10:00:00+00:00",
                                    .toolchain = "gcc_version=12.2.0"});
  EXPECT_EQ(line,
            "app_version=1.9.12 display_version=1.9.12 commit=abc123"
            " source_commit_time=2024-05-01T10:00:00+00:00 gcc_version=12.2.0"
            " metadata=vx-setup-build|appVersion=1.9.12|DisplayVersion=1.9.12|commit=abc123"
            "|source_commit_time=2024-05-01T10:00:00+00:00|gcc_version=12.2.0\n");
}

TEST(BuildInfoLineTest, ThisBuildsToolchainFieldHoldsNoBlank) {
  BuildInfo build = ThisBuild();
  EXPECT_FALSE(build.commit.empty());
  EXPECT_NE(build.toolchain.find("_version="), std::string::npos);
  // The line parts its fields with blanks, so a blank in the toolchain would read as one more
  // field.
  EXPECT_EQ(build.toolchain.find(' '), std::string::npos);
}

}  // namespace
}  // namespace vx::setup
