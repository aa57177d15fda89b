// A file that would grow past its limit moves to its ".1" name.
#include <gtest/gtest.h>

#include "base/strcat.h"
#include "client_log_fixture.h"
#include "win/sim/files/files_testing.h"

namespace vx::clientlog {
namespace {

class RotationTest : public ClientLogTest {
 protected:
  // The second at which the fixture's clock starts, so a planted file carries a time that matches
  // the date in its name.
  static constexpr int64_t kNow = 1773489600;
};

TEST_F(RotationTest, FileThatTheNextLineWouldTakePastTwoMebibytesMovesToDotOne) {
  const std::string current = CurrentName();
  const std::string rotated = StrCat(current, ".1");
  // Leaves 100 bytes of room. The event id alone takes 64, and with the field names and the other
  // values the line is longer than that, so it cannot fit.
  Plant(current, kDefaultMaxFileBytes - 100, kNow);
  auto log = NewLogger();
  ASSERT_FALSE(log->Write(ValidRecord()));

  EXPECT_EQ(Names(), (std::vector<std::string>{current, rotated}));
  EXPECT_EQ(Content(rotated), std::string(kDefaultMaxFileBytes - 100, 'x'));
  EXPECT_EQ(Lines(current).size(), 1u) << "the line starts a fresh file";
  // The moved file must carry the protected list as well: full access for SYSTEM and
  // Administrators, with nothing inherited from the folder.
  EXPECT_NE(win::sim::SecuritySddl(PathOf(rotated)).find("D:P(A;;FA;;;SY)(A;;FA;;;BA)"),
            std::string::npos);
}

TEST_F(RotationTest, LineThatJustFitsStaysInTheFile) {
  auto log = NewLogger({.max_file_bytes = 4096});
  ASSERT_FALSE(log->Write(ValidRecord()));
  // The clock stands still, so every line of ValidRecord() has the same length. Planting 4096 -
  // line bytes then makes the next write end at exactly 4096, which is still within the limit.
  const size_t line = Content(CurrentName()).size();
  Plant(CurrentName(), 4096 - line, kNow);
  ASSERT_FALSE(log->Write(ValidRecord()));
  EXPECT_EQ(Names(), std::vector<std::string>{CurrentName()});
  EXPECT_EQ(Content(CurrentName()).size(), 4096u);

  ASSERT_FALSE(log->Write(ValidRecord()));
  EXPECT_EQ(Names().size(), 2u) << "one byte over: rotated";
}

TEST_F(RotationTest, SecondRotationOfTheDayReplacesTheFirst) {
  auto log = NewLogger({.max_file_bytes = 4096});
  const std::string rotated = StrCat(CurrentName(), ".1");
  Plant(CurrentName(), 4000, kNow);
  ASSERT_FALSE(log->Write(ValidRecord("first")));
  const std::string first_rotation = Content(rotated);
  // Plant replaces the file that now holds the "first" line. The size of 4001 instead of 4000
  // tells the two rotations apart, and 4001 plus a line is again past 4096.
  Plant(CurrentName(), 4001, kNow);
  ASSERT_FALSE(log->Write(ValidRecord("second")));

  EXPECT_EQ(Names().size(), 2u);
  EXPECT_EQ(Content(rotated), std::string(4001, 'x'));
  EXPECT_NE(Content(rotated), first_rotation);
}

TEST_F(RotationTest, RotatedFileThatCannotBeProtectedIsRemoved) {
  const std::string rotated_path = PathOf(StrCat(CurrentName(), ".1"));
  // The hook fails for the ".1" path alone, so the error comes from the rotation step. It holds
  // rotated_path by reference, so that string must be declared before the logger and outlive it.
  auto log = NewLogger({.max_file_bytes = 4096, .secure = [&](std::string_view path) -> Error {
                          if (path == rotated_path) return MakeError("no protection");
                          return {};
                        }});
  Plant(CurrentName(), 4000, kNow);
  Error err = log->Write(ValidRecord());
  EXPECT_EQ(err.text(), "secure rotated client log: no protection");
  // The old file had already been moved when the protection failed, and the write stopped before
  // starting a new one, so neither name is left.
  EXPECT_TRUE(Names().empty());
}

TEST_F(RotationTest, CurrentNameHeldByAFolderIsNoFile) {
  ASSERT_FALSE(fs::MkdirAll(PathOf(CurrentName())));
  auto log = NewLogger();
  EXPECT_EQ(log->Write(ValidRecord()).text(), "client log path is not a regular file");
}

}  // namespace
}  // namespace vx::clientlog
