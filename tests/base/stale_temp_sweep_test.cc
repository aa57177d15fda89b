// A store's load sweeps the temporary files killed writers left, and never
// one a live writer, in this process or another, still holds open.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/sim/core/testing.h"

namespace vx::fs {
namespace {

constexpr const char* kDir = "C:\\ProgramData\\Vx";
constexpr const char* kTarget = "C:\\ProgramData\\Vx\\state.json";
// Limit for waits on another thread or process; they return as soon as their condition holds.
constexpr std::chrono::seconds kPatience{60};

// Lists the folder through the host file system at the place HostPath gives for it, so unexpected
// leftovers show up as well. The set is sorted, so a test can compare the whole folder with an
// expected set in one step.
std::set<std::string> Names() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(win::sim::HostPath(kDir))) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Share mode 0 refuses other opens, including one for deletion, while the handle lives, and
// CREATE_NEW fails if the file already exists. The caller owns the handle and decides when the
// writer lets go.
Result<win::UniqueHandle> OpenLikeAWriter(std::string_view path) {
  auto opened =
      win::CreateFileW(path, win::GENERIC_WRITE, 0, win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL);
  if (!opened.ok()) return Win32Error(opened.error);
  return win::UniqueHandle(opened.value);
}

// Tests the condition before the clock, so one that already holds returns true without sleeping.
// Otherwise it polls every 5 ms and gives up with false after kPatience.
bool WaitUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A writer in another process: holds args[0] open until args[1] appears.
VX_TEST_CHILD(hold_temp_open) {
  // The exit code tells the parent what went wrong: 2 if the file could not be created, 3 if the
  // release file never appeared. The handle lives until the return, so the file stays held for the
  // whole wait.
  auto writer = OpenLikeAWriter(args.at(0));
  if (!writer.ok()) return 2;
  return WaitUntil([&] { return Stat(args.at(1)).ok(); }) ? 0 : 3;
}

class StaleTempSweepTest : public testing::SimMachineTest {
 protected:
  // An Error converts to true when it holds a failure, so ASSERT_FALSE demands success here and
  // around WriteFileAtomic.
  void SetUp() override { ASSERT_FALSE(MkdirAll(kDir)); }
};

TEST_F(StaleTempSweepTest, RemovesOnlyTheTargetsOwnTemporaryNames) {
  ASSERT_FALSE(WriteFileAtomic(kTarget, "kept"));
  const char* swept[] = {"state.json.tmp-1", "state.json.tmp-9876543210"};
  // These miss the pattern, which is the target's whole name, then .tmp-, then digits up to the
  // end: no digits, a letter after them, another target, another suffix, and extra text in front.
  const char* left[] = {"state.json.tmp-", "state.json.tmp-12a", "other.json.tmp-1",
                        "state.json.bak", "xstate.json.tmp-1"};
  for (const char* name : swept) ASSERT_FALSE(WriteFileAtomic(StrCat(kDir, "\\", name), "x"));
  for (const char* name : left) ASSERT_FALSE(WriteFileAtomic(StrCat(kDir, "\\", name), "x"));
  // The name of this one fits, but it is a directory: it must stay, and counts neither as removed
  // nor as an error.
  ASSERT_FALSE(MkdirAll(StrCat(kDir, "\\state.json.tmp-2")));

  TempSweep sweep = RemoveStaleTemps(kTarget);
  EXPECT_FALSE(sweep.error) << sweep.error.text();
  EXPECT_EQ(sweep.removed, 2);
  std::set<std::string> want = {"state.json", "state.json.tmp-2"};
  for (const char* name : left) want.insert(name);
  EXPECT_EQ(Names(), want);
}

TEST_F(StaleTempSweepTest, AnotherPrefixAndAMissingFolderAreFine) {
  ASSERT_FALSE(WriteFileAtomic(StrCat(kDir, "\\runtime-ownership.tmp-42"), "x"));
  ASSERT_FALSE(WriteFileAtomic(StrCat(kDir, "\\runtime-ownership.json.tmp-42"), "x"));
  // This overload takes the folder and the literal prefix separately. The second file survives
  // because its .json stands where the prefix expects .tmp-.
  TempSweep sweep = RemoveStaleTemps(kDir, "runtime-ownership.tmp-");
  EXPECT_EQ(sweep.removed, 1);
  EXPECT_EQ(Names(), std::set<std::string>{"runtime-ownership.json.tmp-42"});

  // A folder that does not exist has nothing to sweep, which is a normal result and not an error.
  TempSweep missing = RemoveStaleTemps("C:\\ProgramData\\None\\state.json");
  EXPECT_FALSE(missing.error) << missing.error.text();
  EXPECT_EQ(missing.removed, 0);
}

TEST_F(StaleTempSweepTest, ATemporaryFileOpenInThisProcessIsLeftAlone) {
  const std::string temp = StrCat(kTarget, ".tmp-5");
  auto writer = OpenLikeAWriter(temp);
  ASSERT_TRUE(writer.ok()) << writer.error().text();
  TempSweep sweep = RemoveStaleTemps(kTarget);
  EXPECT_EQ(sweep.held, 1);
  EXPECT_EQ(sweep.removed, 0);
  EXPECT_FALSE(sweep.error) << sweep.error.text();
  // Close returns 0 on success. The same file is removed right afterwards, so it was the open
  // handle that protected it, not its name.
  ASSERT_EQ(writer->Close(), 0u);
  EXPECT_EQ(RemoveStaleTemps(kTarget).removed, 1);
}

TEST_F(StaleTempSweepTest, ATemporaryFileALiveWriterInAnotherProcessHoldsIsLeftAlone) {
  const std::string temp = StrCat(kTarget, ".tmp-6");
  const std::string release = StrCat(kDir, "\\release");
  int exit_code = testing::kChildNotStarted;
  // RunChild returns the exit code, so it blocks until the child ends; its own thread leaves this
  // one free to sweep meanwhile. exit_code is read only after the join.
  std::thread child([&] { exit_code = testing::RunChild("hold_temp_open", {temp, release}); });
  // Sweeping before the child has created its file would find nothing, and held would be 0.
  ASSERT_TRUE(WaitUntil([&] { return Stat(temp).ok(); }));

  TempSweep sweep = RemoveStaleTemps(kTarget);
  EXPECT_EQ(sweep.held, 1);
  EXPECT_EQ(sweep.removed, 0);
  EXPECT_TRUE(Stat(temp).ok());

  // Creating this file is the signal the child polls for.
  ASSERT_FALSE(WriteFileAtomic(release, ""));
  child.join();
  ASSERT_EQ(exit_code, 0);
  // Its writer is gone: now it is stale.
  EXPECT_EQ(RemoveStaleTemps(kTarget).removed, 1);
  EXPECT_FALSE(Stat(temp).ok());
}

TEST_F(StaleTempSweepTest, AWriteWhoseClosedFileIsSweptBeforeItsMoveWritesAgain) {
  // Stops the writer after it has closed its temporary file and before the rename onto the target,
  // the gap in which a sweep can still take the file.
  win::sim::InjectFault({.function = "MoveFileExW", .hold = true});
  Error err;
  std::thread writer([&] { err = WriteFileAtomic(kTarget, "whole"); });
  ASSERT_TRUE(win::sim::WaitForHeldCalls("MoveFileExW", 1, kPatience));
  EXPECT_EQ(RemoveStaleTemps(kTarget).removed, 1) << "the closed file is no longer held";
  win::sim::ReleaseHeldCalls("MoveFileExW");
  writer.join();
  // The released move finds its source gone, so success here means the content was written again
  // to a temporary file and moved from there.
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(ReadFile(kTarget).value(), "whole");
  EXPECT_EQ(Names(), std::set<std::string>{"state.json"});
}

}  // namespace
}  // namespace vx::fs
