// A process that dies in the middle of a journal write leaves the journal
// it had before, readable by the next process.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "journal_samples.h"
#include "support/child_process.h"
#include "support/data_folder.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/sim/core/testing.h"

namespace vx::modernhotspot::testing {
namespace {

using namespace std::chrono_literals;

// args: the stage to move generation 7 to.
VX_TEST_CHILD(modern_journal_transition) {
  auto store = NewFileJournalStore(kJournalPath);
  if (!store.ok() || args.size() != 1) return 2;
  auto moved = (*store)->Transition(7, Stage(args[0]), T("2025-03-01T12:00:00Z"));
  return moved.ok() ? 0 : 1;
}

class JournalCrashTest : public JournalStoreTest {
 protected:
  // A child moving the journal to "pins_active" is killed while its move
  // is held.
  void KillAChildInItsMove() {
    win::sim::InjectFault({.function = "MoveFileExW", .hold = true});
    vx::testing::RunningChild child("modern_journal_transition", {"pins_active"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(win::sim::WaitForHeldCalls("MoveFileExW", 1, 30s));
    child.Kill();
    win::sim::ClearFaults();
  }
};

TEST_F(JournalCrashTest, AChildKilledWhileItsMoveIsHeldLeavesThePreviousJournal) {
  ASSERT_FALSE(store_->Create(JournalAt(kStagePinsPrepared)));
  const std::string before = *FileBytes();
  ASSERT_NO_FATAL_FAILURE(KillAChildInItsMove());

  EXPECT_EQ(*FileBytes(), before);
  auto loaded = store_->Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ((*loaded)->stage, kStagePinsPrepared);
  // The dead writer's temporary file is in the way of nothing.
  auto moved = store_->Transition(7, kStagePinsActive, T("2025-03-01T12:00:00Z"));
  ASSERT_TRUE(moved.ok()) << moved.error().text();
}

std::set<std::string> TemporaryFiles() {
  std::set<std::string> temps;
  for (const std::string& name : vx::testing::DataFolderNames()) {
    if (name.starts_with(".modern-hotspot.tmp-")) temps.insert(name);
  }
  return temps;
}

TEST_F(JournalCrashTest, TheNextLoadSweepsWhatADeadWriterLeftButNotALiveWritersFile) {
  ASSERT_FALSE(store_->Create(JournalAt(kStagePinsPrepared)));
  ASSERT_NO_FATAL_FAILURE(KillAChildInItsMove());
  ASSERT_EQ(TemporaryFiles().size(), 1u) << "the dead writer's file";

  // A writer of this process between its create and its close.
  const std::string live = std::string(vx::testing::kDataFolder) + "\\.modern-hotspot.tmp-5";
  auto opened =
      win::CreateFileW(live, win::GENERIC_WRITE, 0, win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(opened.ok());
  win::UniqueHandle writer(opened.value);

  auto loaded = store_->Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ((*loaded)->stage, kStagePinsPrepared);
  EXPECT_EQ(TemporaryFiles(), std::set<std::string>{".modern-hotspot.tmp-5"});
}

TEST_F(JournalCrashTest, AChildThatFinishesMovesTheJournal) {
  ASSERT_FALSE(store_->Create(JournalAt(kStagePinsPrepared)));
  EXPECT_EQ(vx::testing::RunChild("modern_journal_transition", {"releasing_pins"}), 0);
  EXPECT_EQ((*store_->Load())->stage, kStageReleasingPins);
}

}  // namespace
}  // namespace vx::modernhotspot::testing
