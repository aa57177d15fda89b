// The control token: a fresh 64-character lower-case hex token per run,
// written alone (no line end) to the data folder under the admin-only list,
// never through a link planted in its place and never half written.
#include "api/control_token.h"

#include <gtest/gtest.h>

#include "base/folder_listing.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/random_testing.h"
#include "support/sim_files.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::api {
namespace {

constexpr const char* kDir = "C:\\ProgramData\\VivuZaruvuVeDa";
constexpr const char* kFile = "C:\\ProgramData\\VivuZaruvuVeDa\\control-token";
// The same text as kAdminSystemSddl but spelled out, so a change to the product's list shows up as
// a failure here.
constexpr const char* kProtected = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

using ControlTokenTest = testing::SimMachineTest;

// A token of valid length whose fill letter tells which write a file came from.
std::string Token(char fill) { return std::string(kControlTokenLength, fill); }

// A folder that cannot be listed gives an empty result, just as an empty one does.
std::vector<std::string> FolderNames(std::string_view dir) {
  std::vector<std::string> names;
  auto entries = fs::ListFolder(dir);
  if (entries.ok()) {
    for (const fs::FolderEntry& e : *entries) names.push_back(e.name);
  }
  return names;
}

TEST_F(ControlTokenTest, EachTokenIsSixtyFourFreshLowerCaseHexCharacters) {
  auto first = NewControlToken();
  auto second = NewControlToken();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(IsLowerHex(*first, 64)) << *first;
  EXPECT_TRUE(IsLowerHex(*second, 64)) << *second;
  EXPECT_NE(*first, *second);

  // Lasts until the end of the test, so it must come after the calls that are meant to succeed.
  testing::ScopedRandomFailure failing;
  auto failed = NewControlToken();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "random_failed");
}

TEST_F(ControlTokenTest, TheFileHoldsExactlyTheTokenUnderTheAdminOnlyList) {
  auto token = NewControlToken();
  ASSERT_TRUE(token.ok());
  // The call returns an Error that is true on failure, so ASSERT_FALSE demands success here and in
  // the tests below.
  ASSERT_FALSE(PersistControlToken(*token));
  auto bytes = fs::ReadFile(kFile);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, *token);
  EXPECT_EQ(testing::DaclOf(kDir), kProtected);
  EXPECT_EQ(testing::DaclOf(kFile), kProtected);

  // A later start writes its own token over it, and leaves nothing beside.
  auto next = NewControlToken();
  ASSERT_TRUE(next.ok());
  ASSERT_FALSE(PersistControlToken(*next));
  EXPECT_EQ(*fs::ReadFile(kFile), *next);
  EXPECT_EQ(testing::DaclOf(kFile), kProtected);
  EXPECT_EQ(FolderNames(kDir), std::vector<std::string>{"control-token"});
}

TEST_F(ControlTokenTest, ThePathFallsBackToLocalAppDataAndThenToNone) {
  auto path = ControlTokenPath();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, kFile);

  // An empty ProgramData counts as not set, and the path moves on to the second choice.
  testing::SetEnvironment("ProgramData", "");
  path = ControlTokenPath();
  ASSERT_TRUE(path.ok());
  const std::string fallback =
      std::string(testing::kLocalAppData) + "\\VivuZaruvuVeDa\\control-token";
  EXPECT_EQ(*path, fallback);
  ASSERT_FALSE(PersistControlToken(Token('a')));
  EXPECT_EQ(*fs::ReadFile(fallback), Token('a'));
  EXPECT_EQ(testing::DaclOf(fallback), kProtected);
  // Shows that the write went to the fallback alone.
  EXPECT_TRUE(fs::IsNotExist(fs::Stat(kFile).error()));

  // ProgramData is still empty from above, so now neither folder is available, and both the lookup
  // and the write must report it.
  testing::SetEnvironment("LOCALAPPDATA", nullptr);
  path = ControlTokenPath();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().text(), "control token directory unavailable");
  EXPECT_EQ(PersistControlToken(Token('b')).text(), "control token directory unavailable");
}

TEST_F(ControlTokenTest, ATokenOfAnotherLengthIsRefusedBeforeAnythingIsWritten) {
  // The empty token and the two lengths on either side of the valid 64.
  for (size_t n : {size_t{0}, size_t{63}, size_t{65}}) {
    EXPECT_EQ(PersistControlToken(std::string(n, 'a')).text(), "invalid control token") << n;
  }
  // Even the folder is absent, so the length check has to come before the folder is made.
  EXPECT_TRUE(fs::IsNotExist(fs::Stat(kDir).error()));
}

TEST_F(ControlTokenTest, ALinkPlantedAsTheFileIsReplacedAndItsTargetLeftAlone) {
  constexpr const char* kTarget = "C:\\ProgramData\\elsewhere.txt";
  ASSERT_FALSE(fs::MkdirAll(kDir));
  {
    auto f = fs::CreateExclusive(kTarget);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(f->Write("keep me"));
    ASSERT_FALSE(f->Close());
  }
  // Taken before the write, so that securing the file through the link would show as a changed
  // list on the target.
  const std::string target_dacl = testing::DaclOf(kTarget);
  ASSERT_EQ(win::sim::MakeSymbolicLink(kFile, kTarget), 0u);

  ASSERT_FALSE(PersistControlToken(Token('c')));
  auto info = fs::Stat(kFile);
  ASSERT_TRUE(info.ok());
  // The link itself must be gone. Writing through it would leave a reparse point here and the
  // token in the target.
  EXPECT_FALSE(info->is_reparse_point());
  EXPECT_EQ(*fs::ReadRegularFile(kFile), Token('c'));
  EXPECT_EQ(*fs::ReadFile(kTarget), "keep me");
  EXPECT_EQ(testing::DaclOf(kTarget), target_dacl);
}

TEST_F(ControlTokenTest, AFolderThatCannotBeSecuredGetsNoFile) {
  // The fault is tied to the folder's path, so it strikes the step that secures the folder, before
  // a token file exists.
  win::sim::InjectFault(
      {.function = "SetNamedSecurityInfoW", .argument = kDir, .error = win::ERROR_GEN_FAILURE});
  Error err = PersistControlToken(Token('d'));
  EXPECT_TRUE(err.text().starts_with("secure control token directory: ")) << err.text();
  EXPECT_TRUE(IsWin32(err, win::ERROR_GEN_FAILURE));
  EXPECT_TRUE(FolderNames(kDir).empty());
}

TEST_F(ControlTokenTest, AFileThatCannotBeSecuredIsNeverWrittenAndTheOldTokenStays) {
  ASSERT_FALSE(PersistControlToken(Token('e')));
  // The folder's calls go on; the first call after them, the temporary
  // file's, fails.
  win::sim::InjectFault({.function = "SetNamedSecurityInfoW", .argument = kDir, .count = -1});
  // Names no path, so it fits whichever call comes next. Without the rule above it would hit the
  // folder first, and the error would be the directory one.
  win::sim::InjectFault({.function = "SetNamedSecurityInfoW", .error = win::ERROR_ACCESS_DENIED});
  Error err = PersistControlToken(Token('f'));
  EXPECT_TRUE(err.text().starts_with("secure control token file: ")) << err.text();
  EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED));
  // The old token survives because the new one goes to a temporary file, which has to be secured
  // before it can take the old file's place.
  EXPECT_EQ(*fs::ReadFile(kFile), Token('e'));
  // The failed attempt must also remove its temporary file.
  EXPECT_EQ(FolderNames(kDir), std::vector<std::string>{"control-token"});
}

}  // namespace
}  // namespace vx::api
