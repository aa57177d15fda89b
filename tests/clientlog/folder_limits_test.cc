// After every line the folder keeps at most 16 log files and 16 MiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "base/strcat.h"
#include "client_log_fixture.h"
#include "clientlog/errors.h"

namespace vx::clientlog {
namespace {

constexpr int64_t kDay = 86400;

// The host's own time: what the file system stamps on the current file
// when a line is appended.
int64_t HostNow() { return static_cast<int64_t>(std::time(nullptr)); }

// "client-202601DD.jsonl", a day of January that is not today.
std::string OldName(int day, bool rotated = false) {
  char name[40];
  std::snprintf(name, sizeof name, "client-202601%02d.jsonl%s", day, rotated ? ".1" : "");
  return name;
}

class FolderLimitsTest : public ClientLogTest {};

TEST_F(FolderLimitsTest, SeventeenthFileTakesTheOldestOtherThanTheCurrent) {
  for (int day = 1; day <= 16; ++day) Plant(OldName(day), 10, HostNow() - (20 - day) * kDay);
  Plant("client-202601xx.jsonl", 10, 0);  // not one of the log's names
  Plant("notes.txt", 10, 0);
  auto log = NewLogger();
  ASSERT_FALSE(log->Write(ValidRecord()));

  std::vector<std::string> names = Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), OldName(1)), 0) << "the oldest went";
  EXPECT_EQ(names.size(), 16u + 2u);
  EXPECT_EQ(std::count(names.begin(), names.end(), CurrentName()), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "notes.txt"), 1);
}

TEST_F(FolderLimitsTest, TotalAboveSixteenMebibytesRemovesOldestUntilWithin) {
  // Ten files of 2 MiB - 1 KiB, rotated ones included: two must go.
  const size_t size = kDefaultMaxFileBytes - 1024;
  for (int day = 1; day <= 10; ++day) {
    Plant(OldName(day, day % 2 == 0), size, HostNow() - (20 - day) * kDay);
  }
  auto log = NewLogger();
  ASSERT_FALSE(log->Write(ValidRecord()));

  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 9u) << "eight planted files and the current one";
  EXPECT_EQ(std::count(names.begin(), names.end(), OldName(1)), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), OldName(2, true)), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), OldName(3)), 1);
}

TEST_F(FolderLimitsTest, OldestBeingTheCurrentFileTakesTheSecondOldest) {
  auto log = NewLogger({.max_files = 2});
  ASSERT_FALSE(log->Write(ValidRecord()));
  // Both newer than the current file will be once it is appended to.
  Plant(OldName(1), 10, HostNow() + kDay);
  Plant(OldName(2), 10, HostNow() + 2 * kDay);
  ASSERT_FALSE(log->Write(ValidRecord()));
  EXPECT_EQ(Names(), (std::vector<std::string>{OldName(2), CurrentName()}));
}

TEST_F(FolderLimitsTest, CurrentFileIsNeverRemovedEvenOverTheLimits) {
  auto log = NewLogger({.max_file_bytes = 4096, .max_total_bytes = 100, .max_files = 1});
  Plant(OldName(1), 50, HostNow() - kDay);
  ASSERT_FALSE(log->Write(ValidRecord()));
  ASSERT_FALSE(log->Write(ValidRecord()));
  EXPECT_EQ(Names(), std::vector<std::string>{CurrentName()});
  EXPECT_EQ(Lines(CurrentName()).size(), 2u) << "above 100 bytes and still written to";
}

TEST_F(FolderLimitsTest, EqualTimesAreOrderedByPath) {
  auto log = NewLogger({.max_files = 2});
  const int64_t yesterday = HostNow() - kDay;  // read once: two reads can straddle a second
  Plant(OldName(3), 10, yesterday);
  Plant(OldName(2), 10, yesterday);
  ASSERT_FALSE(log->Write(ValidRecord()));
  EXPECT_EQ(Names(), (std::vector<std::string>{OldName(3), CurrentName()}));
}

TEST_F(FolderLimitsTest, LogNameThatIsNotAFileStopsTheEnforcement) {
  ASSERT_FALSE(fs::MkdirAll(PathOf(OldName(1))));
  auto log = NewLogger();
  Error err = log->Write(ValidRecord());
  EXPECT_EQ(err.code(), kCandidateNotRegular) << err.text();
  EXPECT_EQ(Lines(CurrentName()).size(), 1u) << "the line itself was written first";
}

}  // namespace
}  // namespace vx::clientlog
