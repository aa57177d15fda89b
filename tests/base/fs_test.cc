/*
 * Runs the folder, read, remove, rename and temporary-file calls on the machine that the
 * SimMachineTest fixture provides. An Error converts to true when the call failed, so ASSERT_FALSE
 * around a call demands success. Starting files are written with WriteFileAtomic, and outcomes are
 * checked through the returned errors and by reading the files back.
 */
#include "base/fs.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"

namespace vx::fs {
namespace {

using FsTest = testing::SimMachineTest;

constexpr const char* kDir = "C:\\ProgramData\\Vx\\a\\b";

TEST_F(FsTest, MkdirAllMakesParentsAndAcceptsAnExistingFolder) {
  ASSERT_FALSE(MkdirAll(kDir));
  ASSERT_FALSE(MkdirAll(kDir));
  auto st = Stat(kDir);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->is_dir());

  ASSERT_FALSE(WriteFileAtomic("C:\\ProgramData\\Vx\\file", "x"));
  Error err = MkdirAll("C:\\ProgramData\\Vx\\file\\sub");
  EXPECT_TRUE(err) << "a file stands where a folder is wanted";
}

TEST_F(FsTest, ErrorsNameTheOperationAndKeepTheWindowsNumber) {
  auto missing = ReadFile("C:\\ProgramData\\absent.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "open C:\\ProgramData\\absent.json: The system cannot find the file specified.");
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_TRUE(IsNotExist(Stat("C:\\ProgramData\\no\\such\\file").error()));
  // A default Error stands for no failure, so it must not pass as a missing file.
  EXPECT_FALSE(IsNotExist(Error()));
}

TEST_F(FsTest, RemoveReportsWhyAFolderStays) {
  ASSERT_FALSE(MkdirAll(kDir));
  // The folder still holds b, so it must stay. Removing b itself then works once, and the second
  // try reports it missing.
  Error err = Remove("C:\\ProgramData\\Vx\\a");
  EXPECT_TRUE(IsWin32(err, win::ERROR_DIR_NOT_EMPTY)) << err.text();
  EXPECT_FALSE(Remove(kDir));
  EXPECT_TRUE(IsNotExist(Remove(kDir)));
  EXPECT_FALSE(RemoveIfExists(kDir)) << "nothing there is done";
  EXPECT_TRUE(IsWin32(RemoveIfExists("C:\\ProgramData\\Vx"), win::ERROR_DIR_NOT_EMPTY));
}

TEST_F(FsTest, ReadFileRefusesMoreThanItsCap) {
  ASSERT_FALSE(WriteFileAtomic("C:\\ProgramData\\big", std::string(100, 'x')));
  EXPECT_EQ(ReadFile("C:\\ProgramData\\big", 100).value().size(), 100u);
  // The cap is inclusive: 100 bytes pass a cap of 100, while a cap of 99 gives an error instead of
  // the first 99 bytes.
  auto cut = ReadFile("C:\\ProgramData\\big", 99);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().code(), "file_too_large");
}

TEST_F(FsTest, RenameWithoutReplaceRefusesAnExistingTarget) {
  ASSERT_FALSE(WriteFileAtomic("C:\\ProgramData\\a", "a"));
  ASSERT_FALSE(WriteFileAtomic("C:\\ProgramData\\b", "b"));
  Error err = Rename("C:\\ProgramData\\a", "C:\\ProgramData\\b", /*replace=*/false);
  EXPECT_TRUE(IsExist(err)) << err.text();
  // A refused rename must leave the target's content alone.
  EXPECT_EQ(ReadFile("C:\\ProgramData\\b").value(), "b");
  ASSERT_FALSE(Rename("C:\\ProgramData\\a", "C:\\ProgramData\\b", /*replace=*/true));
  EXPECT_EQ(ReadFile("C:\\ProgramData\\b").value(), "a");
}

TEST_F(FsTest, CreateTempNeverOpensATakenName) {
  auto a = CreateTemp("C:\\ProgramData", "x.tmp-");
  auto b = CreateTemp("C:\\ProgramData", "x.tmp-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->path(), b->path());
  EXPECT_TRUE(a->path().starts_with("C:\\ProgramData\\x.tmp-"));
  EXPECT_TRUE(IsExist(CreateExclusive(a->path()).error()));
}

}  // namespace
}  // namespace vx::fs
