// The pending-usage file: its form, its place, the writes that never
// replace and replace, and the one-time move of the older single file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "traffic_fixture.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::engine {
namespace {

using ::testing::HasSubstr;

// Takes the pending-usage record from its text form up to the file on disk. Encoding and decoding
// are checked first without a machine, then the default path for each mode, and then the writes,
// the sweep of temporary copies and the move of the older file on the simulated one. Persist
// creates the file and refuses to overwrite it, Replace overwrites it, and Clear removes it.
// LoadTrafficPendingForMode also takes in the older file, but only when the mode has no file of
// its own and the record passes its checks.
TEST(TrafficPendingFormTest, IsCompactInKeyOrderWithoutZeroRemaining) {
  TrafficPending r = Record(12);
  EXPECT_EQ(EncodeTrafficPending(r),
            R"({"schema_version":1,"machine_id":"m-0001","app_version":"1.9.12","mode":"wifi",)"
            R"("session_id":"00000000000000000000000000000001",)"
            R"("request_id":"0000000000000000000000000000000a","bytes":12})");
  // A zero is left out, as the exact text above shows. Any other value follows bytes as the last
  // key.
  r.remaining_bytes = 3;
  EXPECT_THAT(EncodeTrafficPending(r), HasSubstr(R"("bytes":12,"remaining_bytes":3})"));
}

TEST(TrafficPendingFormTest, ReadsAnyObjectWithUnknownKeysIgnoredAndMissingOnesZero) {
  // The null mode reads as an empty string, like a missing key, and the missing schema_version
  // reads as 0. The decoder accepts such a record; whether it may be used is decided by later
  // checks.
  auto r = DecodeTrafficPending(R"({"bytes":5,"extra":[1],"mode":null})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->bytes, 5);
  EXPECT_EQ(r->mode, "");
  EXPECT_EQ(r->version, 0);
  // What is refused: valid JSON that is no object, a fraction where a whole number belongs (1.5 is
  // not cut to 1), and text after the closing brace.
  EXPECT_FALSE(DecodeTrafficPending("[1]").ok());
  EXPECT_FALSE(DecodeTrafficPending(R"({"bytes":1.5})").ok());
  EXPECT_FALSE(DecodeTrafficPending(R"({"bytes":1} x)").ok());
}

class PendingPathTest : public testing::SimMachineTest {};

TEST_F(PendingPathTest, ProgramDataThenTheUsersCacheFolderAndOnlyTwoModes) {
  EXPECT_EQ(DefaultTrafficPendingPath("wifi"),
            "C:\\ProgramData\\VivuZaruvuVeDa\\traffic-pending-wifi.json");
  EXPECT_EQ(DefaultTrafficPendingPath("engine"),
            "C:\\ProgramData\\VivuZaruvuVeDa\\traffic-pending-engine.json");
  // Modes are matched exactly, including case. An unknown one gives no path at all, so it can't
  // end up sharing the file of another mode.
  EXPECT_EQ(DefaultTrafficPendingPath("serve"), std::nullopt);
  EXPECT_EQ(DefaultTrafficPendingPath("Wifi"), std::nullopt);
  // A variable set to nothing counts as missing: first the path moves to the user's folder, and
  // once that is gone too there is none.
  testing::SetEnvironment("ProgramData", "");
  EXPECT_EQ(DefaultTrafficPendingPath("wifi"),
            "C:\\Users\\vx\\AppData\\Local\\VivuZaruvuVeDa\\traffic-pending-wifi.json");
  testing::SetEnvironment("LOCALAPPDATA", "");
  EXPECT_EQ(DefaultTrafficPendingPath("wifi"), std::nullopt);
}

TEST_F(TrafficTest, AnAccountingWithoutAPathFailsItsBaseline) {
  TrafficAccountingConfig c = Config("serve");
  // A mode without a path is turned into an empty one. The accounting can still be made with it,
  // and the error appears only at the baseline.
  c.path = DefaultTrafficPendingPath("serve").value_or("");
  auto t = Make(std::move(c));
  EXPECT_EQ(t->CaptureBaseline(Context()).text(), "traffic pending path unavailable");
}

TEST_F(TrafficTest, ThePersistingWriteNeverReplacesAndTheAdvancingOneDoes) {
  const std::string path = PathOf();
  ASSERT_FALSE(PersistTrafficPending(path, Record(1)));
  // The record already there may not have been sent yet, so a second persist must fail with an
  // "exists" error and leave its bytes at 1.
  Error err = PersistTrafficPending(path, Record(2));
  EXPECT_TRUE(fs::IsExist(err)) << err.text();
  EXPECT_EQ((*FileJson(path))["bytes"], 1);
  ASSERT_FALSE(ReplaceTrafficPending(path, Record(3)));
  EXPECT_EQ((*FileJson(path))["bytes"], 3);
  // The access list blocks inheritance and grants full access to SYSTEM and the Administrators
  // group. The folder must carry it as well as the file.
  EXPECT_THAT(win::sim::SecuritySddl(path), HasSubstr("D:P(A;;FA;;;SY)(A;;FA;;;BA)"));
  EXPECT_THAT(win::sim::SecuritySddl(testing::kDataFolder),
              HasSubstr("D:P(A;;FA;;;SY)(A;;FA;;;BA)"));
  EXPECT_EQ(PersistTrafficPending(path, std::nullopt).text(), "invalid traffic pending");
  EXPECT_EQ(PersistTrafficPending("", Record(1)).text(), "invalid traffic pending");
  // No temporary copy is left behind.
  for (const std::string& name : testing::DataFolderNames()) {
    EXPECT_THAT(name, ::testing::Not(::testing::StartsWith("traffic-pending.tmp-")));
  }
  // The second call finds no file and still succeeds, so clearing can be repeated.
  ASSERT_FALSE(ClearTrafficPending(path));
  EXPECT_FALSE(ClearTrafficPending(path));
}

TEST_F(TrafficTest, AStaleTemporaryCopyIsSweptWhenTheFileIsRead) {
  const std::string stale = std::string(testing::kDataFolder) + "\\traffic-pending.tmp-12345";
  testing::WriteRaw(stale, "half");
  Plant(Record(4), PathOf());
  // The sweep is a side effect of loading: the half-written copy goes, while the real file beside
  // it is read as usual.
  PendingLoad loaded = LoadTrafficPending(PathOf());
  ASSERT_TRUE(loaded.record);
  EXPECT_FALSE(testing::ReadFileIfAny(stale));
}

TEST_F(TrafficTest, AStaleTemporaryCopyIsSweptAlsoWhenNoFileIsThere) {
  // A writer killed before its move leaves its copy and no file.
  const std::string stale = std::string(testing::kDataFolder) + "\\traffic-pending.tmp-12345";
  testing::WriteRaw(stale, "half");
  PendingLoad loaded = LoadTrafficPending(PathOf());
  // A missing file is neither a record nor an error, so callers must check both fields.
  EXPECT_FALSE(loaded.record);
  EXPECT_FALSE(loaded.error) << loaded.error.text();
  EXPECT_FALSE(testing::ReadFileIfAny(stale));
}

// This older name carries no mode, so only the record inside tells which mode the file belongs to.
const std::string kLegacy = std::string(testing::kDataFolder) + "\\traffic-pending.json";

TEST_F(TrafficTest, TheLegacyFileBecomesTheFileOfItsOwnMode) {
  TrafficPending old = Record(42, "wifi");
  testing::WriteRaw(kLegacy, EncodeTrafficPending(old));
  PendingLoad loaded = LoadTrafficPendingForMode(PathOf("wifi"), kMachine, kVersion, "wifi", {});
  ASSERT_FALSE(loaded.error) << loaded.error.text();
  EXPECT_EQ(loaded.record, old);
  EXPECT_FALSE(testing::ReadFileIfAny(kLegacy));
  EXPECT_EQ(FileJson(PathOf("wifi")), nlohmann::json::parse(EncodeTrafficPending(old)));

  // And its record is reported by the accounting of that mode.
  total_ = 10;
  auto t = Make();
  // The total stays at 10 from here through the report, so this connect has no growth of its own
  // and the single ledger entry must be the moved record.
  ASSERT_FALSE(t->CaptureBaseline(Context()));
  ASSERT_FALSE(t->Report(Context()));
  ASSERT_EQ(Ledger().size(), 1u);
  EXPECT_EQ(Ledger()[0].request_id, old.request_id);
}

TEST_F(TrafficTest, TheLegacyFileOfAnotherModeIsLeftAlone) {
  testing::WriteRaw(kLegacy, EncodeTrafficPending(Record(42, "wifi")));
  PendingLoad loaded =
      LoadTrafficPendingForMode(PathOf("engine"), kMachine, kVersion, "engine", {});
  // A record of another mode is no error here. It stays in place for a connect in wifi mode to
  // pick up.
  EXPECT_FALSE(loaded.error);
  EXPECT_FALSE(loaded.record);
  EXPECT_TRUE(testing::ReadFileIfAny(kLegacy));
  EXPECT_FALSE(testing::ReadFileIfAny(PathOf("engine")));
}

TEST_F(TrafficTest, TheLegacyFileStaysWhenTheModesFileExists) {
  testing::WriteRaw(kLegacy, EncodeTrafficPending(Record(42, "wifi")));
  TrafficPending own = Record(7, "wifi");
  // The ids and the bytes (7 and 42) differ, so the comparison below shows that the mode's own
  // record was loaded and that the two were not merged.
  own.request_id = "0000000000000000000000000000000b";
  Plant(own, PathOf("wifi"));
  PendingLoad loaded = LoadTrafficPendingForMode(PathOf("wifi"), kMachine, kVersion, "wifi", {});
  EXPECT_EQ(loaded.record, own);
  EXPECT_TRUE(testing::ReadFileIfAny(kLegacy));
}

TEST_F(TrafficTest, ALegacyRecordThatFailsItsChecksLeavesBothFiles) {
  TrafficPending other = Record(42, "wifi");
  other.machine_id = "m-2";
  testing::WriteRaw(kLegacy, EncodeTrafficPending(other));
  PendingLoad loaded = LoadTrafficPendingForMode(PathOf("wifi"), kMachine, kVersion, "wifi", {});
  EXPECT_EQ(loaded.error.text(), "traffic pending identity mismatch; journal left unchanged");
  // The source names the file whose record failed, which here is the older file and not the path
  // that was passed in.
  EXPECT_EQ(loaded.source, kLegacy);
  EXPECT_TRUE(testing::ReadFileIfAny(kLegacy));
  EXPECT_FALSE(testing::ReadFileIfAny(PathOf("wifi")));
}

TEST_F(TrafficTest, AMigratedLegacyFileThatCannotBeRemovedFailsTheBaseline) {
  testing::WriteRaw(kLegacy, EncodeTrafficPending(Record(42, "wifi")));
  win::sim::InjectFault({.function = "DeleteFileW", .argument = kLegacy, .error = 5});
  auto t = Make();
  Error err = t->CaptureBaseline(Context());
  EXPECT_THAT(err.text(), ::testing::StartsWith("remove migrated legacy traffic pending: "));
  // The new file is written before the old one is deleted, so a failure between the two steps
  // leaves two copies of the record and not none.
  EXPECT_TRUE(FileJson(PathOf("wifi")));
  // The next connect finds the mode's file and goes on.
  auto next = Make();
  EXPECT_FALSE(next->CaptureBaseline(Context()));
}

}  // namespace
}  // namespace vx::engine
