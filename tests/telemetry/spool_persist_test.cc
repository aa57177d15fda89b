// How each change of the spool list reaches the spool file and its backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "reporter_fixture.h"
#include "telemetry/protected_write.h"
#include "telemetry/spool.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::telemetry {
namespace {

constexpr const char* kFolder = "C:\\ProgramData\\VivuZaruvuVeDa";
constexpr const char* kSpoolPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json";
constexpr const char* kBackupPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json.bak";

// Gives an empty string when the file cannot be read, so a missing file looks like an empty one.
// Tests that care about the difference use Exists.
std::string ReadOrEmpty(const char* path) {
  auto bytes = fs::ReadFile(path);
  return bytes.ok() ? *bytes : std::string();
}

bool Exists(const char* path) { return fs::Stat(path).ok(); }

// Looks for the expected text anywhere in the security descriptor, so further parts around it do
// not matter.
bool IsProtected(std::string_view path) {
  return win::sim::SecuritySddl(path).find(winprivate::kAdminSystemSddl) != std::string::npos;
}

// Lists leftovers of unfinished atomic writes. The iterator throws when the folder is missing, so
// call this only once something has made the folder.
std::vector<std::string> TemporaryFiles() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(win::sim::HostPath(kFolder))) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

class SpoolPersistTest : public ReporterTest {};

TEST_F(SpoolPersistTest, EachEmitWritesTheListAndKeepsThePreviousContentAsBackup) {
  Reporter r = Make();
  r.Emit("first", kResultOk, "", "", {});
  const std::string after_first = ReadOrEmpty(kSpoolPath);
  EXPECT_EQ(after_first, EncodeEventArray(Spooled(r)));
  EXPECT_FALSE(Exists(kBackupPath)) << "there was no earlier spool to keep";

  // The file now holds both events, and the backup holds the file as it stood after the first
  // emit.
  r.Emit("second", kResultOk, "", "", {});
  EXPECT_EQ(ReadOrEmpty(kSpoolPath), EncodeEventArray(Spooled(r)));
  EXPECT_EQ(ReadOrEmpty(kBackupPath), after_first);
  for (const char* path : {kFolder, kSpoolPath, kBackupPath}) {
    EXPECT_TRUE(IsProtected(path)) << path << ": " << win::sim::SecuritySddl(path);
  }
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(SpoolPersistTest, AfterAFailedWriteTheFileIsReadAgainForTheBackup) {
  Reporter r = Make();
  // No file yet, so no backup: the one flush is the spool's own.
  win::sim::InjectFault({.function = "FlushFileBuffers", .error = win::ERROR_DISK_FULL});
  ::testing::internal::CaptureStdout();
  r.Emit("first", kResultOk, "", "", {});
  (void)::testing::internal::GetCapturedStdout();
  win::sim::ClearFaults();
  // The failed flush stops the write before the rename, so no spool file appears.
  EXPECT_FALSE(Exists(kSpoolPath));
  // Content the reporter did not write itself. It can reach the backup only if the next emit reads
  // the file again and does not rely on what it last tried to write.
  const std::string found = EncodeEventArray({SampleEvent("found", 9)});
  ASSERT_FALSE(fs::WriteFileAtomic(kSpoolPath, found));

  r.Emit("second", kResultOk, "", "", {});
  EXPECT_EQ(ReadOrEmpty(kBackupPath), found);
  EXPECT_EQ(ReadOrEmpty(kSpoolPath), EncodeEventArray(Spooled(r)));
}

TEST_F(SpoolPersistTest, InvalidSpoolFileIsNotBackedUp) {
  ASSERT_FALSE(fs::MkdirAll(kFolder));
  ASSERT_FALSE(fs::WriteFileAtomic(kBackupPath, EncodeEventArray({SampleEvent("kept", 1)})));
  Reporter r = Make();  // no spool file: nothing known about it
  // Torn after the reporter was made, so loading never sees it; the next emit is the first to meet
  // it.
  ASSERT_FALSE(fs::WriteFileAtomic(kSpoolPath, "[{ torn"));
  r.Emit("next", kResultOk, "", "", {});
  // Copying the torn text would have destroyed the last good copy, so the older backup stays while
  // the spool file itself is replaced.
  EXPECT_EQ(ReadOrEmpty(kBackupPath), EncodeEventArray({SampleEvent("kept", 1)}));
  EXPECT_EQ(ReadOrEmpty(kSpoolPath), EncodeEventArray(Spooled(r)));
}

TEST_F(SpoolPersistTest, BackupIsWhatTheFileHoldsNowAfterAnotherProcessChangedIt) {
  const std::string other = EncodeEventArray({SampleEvent("other", 7)});
  // What another process does to the spool file between two emits, and whether that content should
  // become the backup.
  struct Case {
    const char* name;
    std::optional<std::string> now_in_file;  // none: removed
    bool backed_up;                          // else the backup stays as it was
  };
  const Case cases[] = {
      {"rewritten", other, true},
      {"damaged", std::string("[{ torn"), false},
      {"removed", std::nullopt, false},
  };
  // The rounds share one simulated machine, so both files are removed first. Otherwise the new
  // reporter would load the events of the round before.
  for (const Case& c : cases) {
    (void)fs::Remove(kSpoolPath);
    (void)fs::Remove(kBackupPath);
    Reporter r = Make();
    r.Emit("first", kResultOk, "", "", {});
    const std::string first = ReadOrEmpty(kSpoolPath);
    r.Emit("second", kResultOk, "", "", {});
    // The starting point for each case: the file holds two events and the backup holds only the
    // first.
    ASSERT_EQ(ReadOrEmpty(kBackupPath), first) << c.name;
    if (c.now_in_file) {
      ASSERT_FALSE(fs::WriteFileAtomic(kSpoolPath, *c.now_in_file)) << c.name;
    } else {
      ASSERT_FALSE(fs::Remove(kSpoolPath)) << c.name;
    }

    r.Emit("third", kResultOk, "", "", {});
    // Only the rewritten file is valid, so only its content replaces the backup. For the damaged
    // and the removed file the backup still holds the first event.
    EXPECT_EQ(ReadOrEmpty(kBackupPath), c.backed_up ? *c.now_in_file : first) << c.name;
    EXPECT_EQ(ReadOrEmpty(kSpoolPath), EncodeEventArray(Spooled(r))) << c.name;
  }
}

TEST_F(SpoolPersistTest, FailedBackupLeavesTheSpoolFileAsItWas) {
  Reporter r = Make();
  r.Emit("first", kResultOk, "", "", {});
  const std::string before = ReadOrEmpty(kSpoolPath);
  // The next flush is the backup's temporary file.
  win::sim::InjectFault({.function = "FlushFileBuffers", .error = win::ERROR_DISK_FULL});
  ::testing::internal::CaptureStdout();
  // A spool file exists now, so the backup is written before the spool. Its failure ends the whole
  // save, and the spool file is not touched.
  r.Emit("second", kResultOk, "", "", {});
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(out.starts_with("[telemetry] 本地 spool 写入失败: backup spool: sync ")) << out;
  EXPECT_EQ(ReadOrEmpty(kSpoolPath), before);
  EXPECT_FALSE(Exists(kBackupPath));
  EXPECT_TRUE(TemporaryFiles().empty());
  EXPECT_EQ(Spooled(r).size(), 2u) << "the event stays in memory";

  r.Emit("third", kResultOk, "", "", {});
  EXPECT_EQ(ReadOrEmpty(kSpoolPath), EncodeEventArray(Spooled(r))) << "the next emit catches up";
  // The second event never reached the file, so the content before this write is still that of the
  // first emit.
  EXPECT_EQ(ReadOrEmpty(kBackupPath), before);
}

TEST_F(SpoolPersistTest, WithoutASpoolPathNothingIsWritten) {
  // An explicit empty path turns the spool off. The recording client log writes no files, so
  // nothing else makes the folder either.
  Reporter r = Make({.spool_path = ""});
  r.Emit("s", kResultOk, "", "", {});
  EXPECT_EQ(Spooled(r).size(), 1u);
  EXPECT_FALSE(Exists(kFolder));
}

class ProtectedWriteTest : public testing::SimMachineTest {};

TEST_F(ProtectedWriteTest, MakesAndProtectsTheFolderAndTheFile) {
  const char* path = "C:\\ProgramData\\VivuZaruvuVeDa\\funnel-spool.json";
  // The returned Error is true on failure, hence ASSERT_FALSE for a write that must succeed.
  ASSERT_FALSE(AtomicWriteFile(path, "[]"));
  EXPECT_EQ(ReadOrEmpty(path), "[]");
  EXPECT_TRUE(IsProtected(kFolder));
  EXPECT_TRUE(IsProtected(path));
  ASSERT_FALSE(AtomicWriteFile(path, "[1]")) << "replaces";
  EXPECT_EQ(ReadOrEmpty(path), "[1]");
}

TEST_F(ProtectedWriteTest, FailureAtAnyStepLeavesTheTargetAndNoTemporaryFile) {
  // The system call that is made to fail, and the start of the error text that names the step.
  struct Case {
    const char* function;
    const char* want_prefix;
  };
  const Case cases[] = {
      {"WriteFile", "write "},
      {"FlushFileBuffers", "sync "},
      {"MoveFileExW", "rename "},
      {"SetNamedSecurityInfoW", "secure telemetry spool directory: "},
  };
  for (const Case& c : cases) {
    // Puts the known content back, so each case can show that the failed write left it alone.
    ASSERT_FALSE(AtomicWriteFile(kSpoolPath, "old"));
    win::sim::InjectFault({.function = c.function, .error = win::ERROR_DISK_FULL});
    Error err = AtomicWriteFile(kSpoolPath, "new");
    // Cleared before the checks and the next round's first write, so that a fault still armed
    // cannot reach them.
    win::sim::ClearFaults();
    EXPECT_TRUE(err.text().starts_with(c.want_prefix)) << c.function << ": " << err.text();
    EXPECT_EQ(ReadOrEmpty(kSpoolPath), "old") << c.function;
    EXPECT_TRUE(TemporaryFiles().empty()) << c.function;
  }
}

TEST(SubtractEventsTest, RemovesOneEntryPerSentEventInOrder) {
  const Event a = SampleEvent("a", 1), b = SampleEvent("b", 2), c = SampleEvent("c", 3);
  std::deque<SpoolEntry> spool;
  for (const Event& e : {a, b, a, c, a}) spool.emplace_back(e);
  Event a_changed = a;
  // It keeps the identifier of a and differs only in extra, so a match by identifier alone would
  // wrongly remove the third a.
  a_changed.extra = {{"k", 1}};

  // From a, b, a, c, a the sent list takes an a, then c, then another a. The changed copy finds no
  // equal entry, which leaves b and the last a in their old order.
  auto kept = SubtractEvents(std::move(spool), {a, c, a, a_changed});
  std::vector<std::string> steps;
  for (const SpoolEntry& e : kept) steps.push_back(e.event.step);
  EXPECT_EQ(steps, (std::vector<std::string>{"b", "a"}))
      << "two of the three equal entries go; an event that differs in any field matches none";
}

}  // namespace
}  // namespace vx::telemetry
