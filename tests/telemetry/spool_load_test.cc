// What a new reporter takes from the spool and its backup, and what it does
// with files it cannot use: moved aside, never deleted.
#include <gtest/gtest.h>

#include <optional>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "data_folder_files.h"
#include "reporter_fixture.h"
#include "telemetry/spool.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::telemetry {
namespace {

constexpr const char* kSpoolPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json";
constexpr const char* kBackupPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json.bak";

class SpoolLoadTest : public ReporterTest {};

TEST_F(SpoolLoadTest, TakesTheSpoolOrElseTheBackupAndMovesDamagedFilesAside) {
  // The spool holds two events and the backup three, so the loaded count tells which file was
  // used.
  const std::string two = EncodeEventArray({SampleEvent("a", 1), SampleEvent("b", 2)});
  const std::string three =
      EncodeEventArray({SampleEvent("x", 3), SampleEvent("y", 4), SampleEvent("z", 5)});
  // One start of a reporter: the files it finds, how many events it takes, which files are moved
  // aside, and what the spool file holds afterwards. An absent optional means that the file does
  // not exist.
  struct Case {
    const char* name;
    std::optional<std::string> spool;
    std::optional<std::string> backup;
    size_t loaded;
    bool spool_isolated;
    bool backup_isolated;
    std::optional<std::string> spool_after;  // nullopt: no spool file
  };
  // Valid JSON that holds no events still counts as a usable spool, so "null" loads nothing and
  // leaves the three events of the backup alone. A null element counts as an event, and unknown
  // keys are ignored. For a torn write the spool is moved aside, the three backup events load, and
  // the spool file is rebuilt with the backup's bytes. When both files are damaged both are moved
  // aside, and no spool file is left.
  const Case cases[] = {
      {"valid spool, backup ignored", two, three, 2, false, false, two},
      {"null spool", "null", three, 0, false, false, "null"},
      {"empty array", "[]", std::nullopt, 0, false, false, "[]"},
      {"null element", R"([null,{"step":"a"}])", std::nullopt, 2, false, false,
       R"([null,{"step":"a"}])"},
      {"unknown keys", R"([{"step":"a","future_key":{"x":1}}])", std::nullopt, 1, false, false,
       R"([{"step":"a","future_key":{"x":1}}])"},
      {"trailing text", two + " x", std::nullopt, 0, true, false, std::nullopt},
      {"torn write", two.substr(0, two.size() / 2), three, 3, true, false, three},
      {"zero-filled tail", two + std::string(32, '\0'), three, 3, true, false, three},
      {"zero-filled backup", std::nullopt, three + std::string(8, '\0'), 0, false, true,
       std::nullopt},
      {"wrong type", R"([{"ts":"1"}])", std::nullopt, 0, true, false, std::nullopt},
      {"fraction for an integer", R"([{"ts":1.5}])", std::nullopt, 0, true, false, std::nullopt},
      {"not an array", R"({"events":[]})", std::nullopt, 0, true, false, std::nullopt},
      {"missing spool, valid backup", std::nullopt, three, 3, false, false, three},
      {"both damaged", "{", "[1]", 0, true, true, std::nullopt},
      {"missing spool, damaged backup", std::nullopt, "nope", 0, false, true, std::nullopt},
      {"neither", std::nullopt, std::nullopt, 0, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new machine for each case, so that files moved aside in one round are not counted in the
    // next.
    testing::ScopedSimMachine machine;
    if (c.spool) WriteRaw(kSpoolPath, *c.spool);
    if (c.backup) WriteRaw(kBackupPath, *c.backup);
    ::testing::internal::CaptureStdout();
    Reporter r = Make();
    (void)::testing::internal::GetCapturedStdout();

    // Loaded events must stand in both lists: the spool, which mirrors the file, and the buffer of
    // events waiting for upload.
    EXPECT_EQ(Spooled(r).size(), c.loaded) << c.name;
    EXPECT_EQ(Buffered(r).size(), c.loaded) << c.name;
    EXPECT_EQ(CorruptNames("telemetry-spool.json").size(), c.spool_isolated ? 1u : 0u) << c.name;
    EXPECT_EQ(CorruptNames("telemetry-spool.json.bak").size(), c.backup_isolated ? 1u : 0u)
        << c.name;
    EXPECT_EQ(ReadFileIfAny(kSpoolPath), c.spool_after) << c.name;
  }
}

TEST_F(SpoolLoadTest, DamagedFileKeepsItsBytesUnderTheReportersTimeOfTheMove) {
  WriteRaw(kSpoolPath, "[{");
  const std::chrono::system_clock::time_point at{std::chrono::nanoseconds(1234567890123456789)};
  ::testing::internal::CaptureStdout();
  // Make keeps a wall clock that is already set. The suffix of the moved file is this clock's time
  // in nanoseconds, so the whole name can be foretold.
  Reporter r = Make({.wall_clock = [at] { return at; }});
  const std::string out = ::testing::internal::GetCapturedStdout();

  auto moved = CorruptNames("telemetry-spool.json");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], "telemetry-spool.json.corrupt-1234567890123456789");

  const std::string moved_path = winpath::Join(kDataFolder, moved[0]);
  EXPECT_EQ(ReadFileIfAny(moved_path.c_str()), "[{");
  // Only the head of the line is compared, because the rest is the JSON parser's own message.
  EXPECT_TRUE(out.starts_with(
      StrCat("[telemetry] spool 损坏已隔离 path=", moved_path, " cause=invalid JSON: ")))
      << out;
}

TEST_F(SpoolLoadTest, TemporaryFilesOfWritesACrashCutShortAreSwept) {
  const std::string events = EncodeEventArray({SampleEvent("a", 1)});
  WriteRaw(kSpoolPath, events);
  // Leftovers of both spools and both backups, each with a number after ".tmp-". The file written
  // below with "x" in that place does not fit the pattern and must survive.
  const char* leftovers[] = {"telemetry-spool.json.tmp-123", "telemetry-spool.json.bak.tmp-4",
                             "funnel-spool.json.tmp-56", "funnel-spool.json.bak.tmp-7"};
  for (const char* name : leftovers) WriteRaw(winpath::Join(kDataFolder, name), "[{\"st");
  WriteRaw(winpath::Join(kDataFolder, "telemetry-spool.json.tmp-x"), "not ours");

  ::testing::internal::CaptureStdout();
  Reporter r = Make();
  (void)::testing::internal::GetCapturedStdout();
  // The half-written leftovers must not disturb the load of the intact spool.
  EXPECT_EQ(Spooled(r).size(), 1u);
  for (const char* name : leftovers) {
    EXPECT_EQ(ReadFileIfAny(winpath::Join(kDataFolder, name)), std::nullopt) << name;
  }
  EXPECT_EQ(ReadFileIfAny(winpath::Join(kDataFolder, "telemetry-spool.json.tmp-x")), "not ours");
}

TEST_F(SpoolLoadTest, SpoolThatIsASecondNameOfAnotherFileIsRefusedAndMovedAside) {
  const std::string elsewhere = "C:\\ProgramData\\other.json";
  const std::string events = EncodeEventArray({SampleEvent("a", 1)});
  ASSERT_FALSE(fs::MkdirAll(kDataFolder));
  // The content is a valid event array, so a refusal can only come from the file having a second
  // name.
  ASSERT_FALSE(fs::WriteFileAtomic(elsewhere, events));
  ASSERT_EQ(win::sim::MakeHardLink(elsewhere, kSpoolPath), 0u);

  ::testing::internal::CaptureStdout();
  Reporter r = Make();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Spooled(r).empty());
  // Moving aside renames just the spool's own name; the data stays reachable under the other one.
  EXPECT_EQ(CorruptNames("telemetry-spool.json").size(), 1u);
  EXPECT_EQ(ReadFileIfAny(elsewhere.c_str()), events) << "the other name is left alone";
}

TEST_F(SpoolLoadTest, FileThatCannotBeMovedAsideStaysAndIsSaidSo) {
  WriteRaw(kSpoolPath, "garbage");
  // Limited to moves of the spool path and to one call, so the attempt to move the file aside
  // fails and other renames go through.
  win::sim::InjectFault({.function = "MoveFileExW",
                         .argument = kSpoolPath,
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = 1});
  ::testing::internal::CaptureStdout();
  Reporter r = Make();
  const std::string out = ::testing::internal::GetCapturedStdout();
  win::sim::ClearFaults();

  EXPECT_EQ(ReadFileIfAny(kSpoolPath), "garbage");
  EXPECT_TRUE(CorruptNames("telemetry-spool.json").empty());
  EXPECT_TRUE(out.starts_with(
      StrCat("[telemetry] spool 损坏且无法隔离 path=", kSpoolPath, " cause=invalid JSON: ")))
      << out;
  // The line gives two reasons: why the file could not be used, and which step of moving it aside
  // failed.
  EXPECT_NE(out.find(" isolate=rename "), std::string::npos) << out;
}

TEST_F(SpoolLoadTest, SpoolThatCannotBeRebuiltFromTheBackupIsSaidSoAndTheBackupStillLoads) {
  const std::string three =
      EncodeEventArray({SampleEvent("x", 3), SampleEvent("y", 4), SampleEvent("z", 5)});
  WriteRaw(kBackupPath, three);
  // No argument is given, so the first rename fails whatever its path. With no spool file to move
  // aside, that is the rename which would put the rebuilt spool in place.
  win::sim::InjectFault({.function = "MoveFileExW", .error = win::ERROR_DISK_FULL, .count = 1});
  ::testing::internal::CaptureStdout();
  Reporter r = Make();
  const std::string out = ::testing::internal::GetCapturedStdout();
  win::sim::ClearFaults();

  EXPECT_TRUE(out.starts_with("[telemetry] 恢复 spool 主文件失败: rename ")) << out;
  // The events come from the backup's content and do not depend on the rebuild. The backup keeps
  // its bytes, so the events are still on disk although the spool file is missing.
  EXPECT_EQ(Spooled(r).size(), 3u);
  EXPECT_EQ(ReadFileIfAny(kSpoolPath), std::nullopt);
  EXPECT_EQ(ReadFileIfAny(kBackupPath), three);
}

TEST_F(SpoolLoadTest, OnlyTheNewestFiveHundredAreLoadedAndWrittenBack) {
  std::vector<Event> many;
  // Steps run from s0 to s599. Keeping the newest 500 drops s0 to s99, so the list starts at s100.
  for (int i = 0; i < 600; ++i) many.push_back(SampleEvent("s" + std::to_string(i), i));
  WriteRaw(kSpoolPath, EncodeEventArray(many));
  ::testing::internal::CaptureStdout();
  Reporter r = Make();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[telemetry] 载入本地待重放事件 500 条\n"), std::string::npos) << out;
  ASSERT_EQ(Spooled(r).size(), kMaxBufferedEvents);
  EXPECT_EQ(Spooled(r).front().step, "s100");

  // The list is already full, so one more event pushes out the oldest: s100 goes, and the file
  // runs from s101 to "next".
  r.Emit("next", kResultOk, "", "", {});
  auto file = fs::ReadFile(kSpoolPath);
  ASSERT_TRUE(file.ok());
  auto written = DecodeEvents(*file);
  ASSERT_TRUE(written.ok()) << written.error().text();
  ASSERT_EQ(written->size(), kMaxBufferedEvents);
  EXPECT_EQ(written->front().step, "s101");
  EXPECT_EQ(written->back().step, "next");
  // The backup is a copy of the file's bytes and not of the trimmed list, so it still holds all
  // 600 events.
  EXPECT_EQ(ReadFileIfAny(kBackupPath), EncodeEventArray(many))
      << "the previous content, as it was";
}

TEST_F(SpoolLoadTest, LoadedEventsAreCountedInTheClientLog) {
  WriteRaw(kSpoolPath, EncodeEventArray({SampleEvent("a", 1), SampleEvent("b", 2)}));
  ::testing::internal::CaptureStdout();
  Reporter r = Make();
  (void)::testing::internal::GetCapturedStdout();
  auto records = client_log_->records();
  // One record stands for the whole load and carries the count; there is no record for each event.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event, "spool_loaded");
  EXPECT_EQ(records[0].result, "loaded");
  EXPECT_EQ(records[0].attrs, (ClientAttrs{{"spool", "engine"}, {"accepted", int64_t{2}}}));
}

}  // namespace
}  // namespace vx::telemetry
