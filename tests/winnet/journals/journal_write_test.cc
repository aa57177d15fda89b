// Both router journals are written the same way: a temporary file named for
// this process, created exclusively, flushed and moved into place with
// write-through. A failure at any step leaves no temporary file and the
// previous journal as it was; a crash leaves at most a temporary file that
// the next load sweeps away, unless its writer still has it open.
#include <gtest/gtest.h>

#include <functional>

#include "base/journal_file.h"
#include "base/winpath.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/journals/journal_fixture.h"

namespace vx::winnet {
namespace {

using namespace testing;

// One journal's operations, with a sound record and a changed one.
struct JournalOps {
  const char* name;
  const char* path;
  std::function<Error()> create;
  std::function<Error()> replace_changed;
  std::function<Error(std::string_view path, bool replace)> write;
  std::function<bool()> loads_original;
  std::function<Error()> remove;
};

std::vector<JournalOps> BothJournals() {
  return {
      {"bypass", kBypassPath, [] { return CreateBypassJournal(SampleBypass()); },
       [] {
         BypassJournal j = SampleBypass();
         j.stage = "tun_cleanup_pending";
         return ReplaceBypassJournal(j);
       },
       [](std::string_view path, bool replace) {
         return WriteBypassJournal(path, replace, SampleBypass());
       },
       [] {
         LoadedBypassJournal l = LoadBypassJournal();
         return !l.error && l.journal && *l.journal == SampleBypass();
       },
       RemoveBypassJournal},
      {"gateway", kGatewayPath, [] { return CreateGatewayRouterJournal(SampleGateway()); },
       [] {
         GatewayRouterJournal j = SampleGateway();
         j.stage = "tun_cleanup_pending";
         return ReplaceGatewayRouterJournal(j);
       },
       [](std::string_view path, bool replace) {
         return WriteGatewayRouterJournal(path, replace, SampleGateway());
       },
       [] {
         LoadedGatewayRouterJournal l = LoadGatewayRouterJournal();
         return !l.error && l.journal && *l.journal == SampleGateway();
       },
       RemoveGatewayRouterJournal},
  };
}

class JournalWriteTest : public JournalTest {};

TEST_F(JournalWriteTest, TheTemporaryNameIsThePathAndThisProcessId) {
  EXPECT_EQ(JournalTempPath("C:\\x\\j.json"),
            StrCat("C:\\x\\j.json.tmp-", win::GetCurrentProcessId()));
}

TEST_F(JournalWriteTest, ALeftoverTemporaryFileOfThisProcessFailsTheWriteAndIsLeftAlone) {
  for (const JournalOps& j : BothJournals()) {
    const std::string temp = JournalTempPath(j.path);
    WritePrivateRaw(temp, "leftover");
    Error err = j.create();
    EXPECT_TRUE(fs::IsExist(err)) << j.name << ": " << err.text();
    EXPECT_EQ(ReadFileIfAny(j.path), std::nullopt) << j.name;
    EXPECT_EQ(ReadFileIfAny(temp), "leftover") << j.name;
    ASSERT_FALSE(fs::Remove(temp));
  }
}

TEST_F(JournalWriteTest, AFailedStepLeavesNoTemporaryFileAndTheOldJournal) {
  const std::pair<const char*, win::DWORD> faults[] = {
      {"WriteFile", win::ERROR_DISK_FULL},
      {"FlushFileBuffers", win::ERROR_DISK_FULL},
      {"MoveFileExW", win::ERROR_ACCESS_DENIED},
  };
  for (const JournalOps& j : BothJournals()) {
    ASSERT_FALSE(j.create()) << j.name;
    const std::string before = *ReadFileIfAny(j.path);
    for (auto [function, code] : faults) {
      win::sim::InjectFault({.function = function, .error = code});
      Error err = j.replace_changed();
      win::sim::ClearFaults();
      EXPECT_TRUE(IsWin32(err, code)) << j.name << " " << function << ": " << err.text();
      EXPECT_EQ(ReadFileIfAny(j.path), before) << j.name << " " << function;
      EXPECT_EQ(DataFolderNames().size(), 1u) << j.name << " " << function;
      EXPECT_TRUE(j.loads_original()) << j.name << " " << function;
    }
    ASSERT_FALSE(j.remove());
  }
}

TEST_F(JournalWriteTest, AJournalThatAppearsBeforeTheMoveIsNeverOverwritten) {
  for (const JournalOps& j : BothJournals()) {
    WriteRaw(j.path, "written meanwhile");
    Error err = j.write(j.path, /*replace=*/false);
    EXPECT_TRUE(fs::IsExist(err)) << j.name << ": " << err.text();
    EXPECT_EQ(ReadFileIfAny(j.path), "written meanwhile") << j.name;
    EXPECT_EQ(DataFolderNames().size(), 1u) << j.name;
    ASSERT_FALSE(fs::Remove(j.path));
  }
}

TEST_F(JournalWriteTest, ACrashBeforeTheMoveLeavesTheOldJournalAndTheLoadSweepsTheLeftover) {
  for (const JournalOps& j : BothJournals()) {
    ASSERT_FALSE(j.create()) << j.name;
    // Another process died with its temporary file written but not moved,
    // and so did an earlier run of this one.
    const std::string dead = StrCat(j.path, ".tmp-424242");
    WriteRaw(dead, "half a journ");
    WriteRaw(JournalTempPath(j.path), "half a journ");
    EXPECT_TRUE(j.loads_original()) << j.name;
    EXPECT_EQ(DataFolderNames().size(), 1u) << j.name << ": both leftovers are swept";
    EXPECT_FALSE(j.replace_changed()) << j.name;
    ASSERT_FALSE(j.remove());
  }
}

TEST_F(JournalWriteTest, TheLoadLeavesATemporaryFileItsWriterHoldsOpen) {
  for (const JournalOps& j : BothJournals()) {
    ASSERT_FALSE(j.create()) << j.name;
    const std::string live = StrCat(j.path, ".tmp-7");
    // A writer between its exclusive create and its close.
    auto opened =
        win::CreateFileW(live, win::GENERIC_WRITE, 0, win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(opened.ok()) << opened.error;
    win::UniqueHandle writer(opened.value);
    EXPECT_TRUE(j.loads_original()) << j.name;
    EXPECT_EQ(DataFolderNames().count(StrCat(winpath::Base(j.path), ".tmp-7")), 1u) << j.name;
    ASSERT_EQ(writer.Close(), 0u);
    EXPECT_TRUE(j.loads_original()) << j.name;
    EXPECT_EQ(DataFolderNames().size(), 1u) << j.name << ": swept once closed";
    ASSERT_FALSE(j.remove());
  }
}

}  // namespace
}  // namespace vx::winnet
