// The funnel spool: records survive a restart, the backup keeps the
// previous valid content, and files that cannot be used are moved aside or
// cleaned, never silently lost.
#include "telemetry/funnel/funnel_spool.h"

#include <gtest/gtest.h>

#include <optional>

#include "telemetry/data_folder_files.h"
#include "telemetry/funnel/funnel_fixture.h"

namespace vx::telemetry {
namespace {

// Writes spool and backup files on a simulated machine, through a reporter or by calling the spool
// functions directly, and compares what is on disk with the encoder's output. A reporter loads the
// spool when it is made, so a second Make within one test acts as a restart. Each write first
// turns the valid part of the current file into the backup and then replaces the file with the
// list in memory. PersistFunnelSpoolLocked is called with the core's mutex held.
constexpr const char* kPath = "C:\\ProgramData\\VivuZaruvuVeDa\\funnel-spool.json";
constexpr const char* kBackup = "C:\\ProgramData\\VivuZaruvuVeDa\\funnel-spool.json.bak";

class FunnelSpoolTest : public FunnelTest {};

TEST_F(FunnelSpoolTest, DerivesItsPathFromTheEngineSpool) {
  // The folder is kept and only the file name changes, so both spools lie side by side.
  EXPECT_EQ(DefaultFunnelSpoolPath("C:\\Data\\telemetry-spool.json"),
            "C:\\Data\\funnel-spool.json");
  EXPECT_EQ(DefaultFunnelSpoolPath(""), "");
  Reporter r = Make();
  EXPECT_EQ(Core(r).funnel.spool_path, kPath);
}

TEST_F(FunnelSpoolTest, EventsSurviveARestart) {
  std::vector<QueuedFunnelEvent> before;
  {
    Reporter r = Make();
    // "wifi_ready" is not valid without an attempt session, so an attempt has to begin first.
    r.BeginAttempt();
    ASSERT_FALSE(r.RecordUIEvent(UIId(1), "connect_clicked", ConnectClicked()));
    ASSERT_TRUE(r.EmitAttemptTerminal("wifi_ready", WifiReady()));
    before = Queued(r);
    ASSERT_EQ(before.size(), 2u);
    // The first reporter is closed and gone before the next one reads the same file.
    r.Close();
  }
  // A new log keeps the first reporter's entries out of the search below.
  client_log_ = std::make_shared<RecordingClientLog>();
  Reporter next = Make();
  // Loading fills both lists: the send queue, so that the records are uploaded, and the spool
  // list, so that the next write does not lose them.
  EXPECT_EQ(Queued(next), before);
  EXPECT_EQ(FunnelSpooled(next), before);
  bool logged = false;
  for (const ClientLogRecord& rec : client_log_->records()) {
    if (rec.event == "spool_loaded" && std::get<std::string>(rec.attrs.at("spool")) == "funnel") {
      logged = std::get<int64_t>(rec.attrs.at("accepted")) == 2;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(FunnelSpoolTest, EachWriteKeepsThePreviousValidContentAsBackup) {
  Reporter r = Make();
  r.BeginAttempt();
  ASSERT_FALSE(r.RecordUIEvent(UIId(1), "connect_clicked", ConnectClicked()));
  // Copied now because the next write replaces the file; this text must then turn up as the
  // backup.
  const std::string one = *ReadFileIfAny(kPath);
  EXPECT_EQ(ReadFileIfAny(kBackup), std::nullopt) << "nothing valid came before";
  ASSERT_TRUE(r.EmitAttemptTerminal("wifi_ready", WifiReady()));
  EXPECT_EQ(ReadFileIfAny(kBackup), one);
  EXPECT_EQ(ReadFileIfAny(kPath), EncodeFunnelSpool(Core(r).funnel.spool));

  {
    std::lock_guard lock(Core(r).mu);
    // Writing an empty list removes the file and its backup, so that acknowledged records cannot
    // return from the backup at the next start.
    Core(r).funnel.spool.clear();
    ASSERT_FALSE(PersistFunnelSpoolLocked(Core(r)));
  }
  EXPECT_EQ(ReadFileIfAny(kPath), std::nullopt);
  EXPECT_EQ(ReadFileIfAny(kBackup), std::nullopt);
}

// The backup is made from what the file holds at the write, also when this
// reporter wrote it last (then it is not decoded again) and when another
// process changed it since.
TEST_F(FunnelSpoolTest, TheBackupHoldsTheValidRecordsOfWhatTheFileHoldsNow) {
  Reporter r = Make();
  QueuedFunnelEvent stale = SampleFunnelRecord(1);
  stale.version = "0.0.1";  // queued, spooled, but never uploaded
  // Changing the list and writing it happen under one lock. The list is never cleared, so each
  // call writes all the earlier records again.
  auto persist_with = [&r](const QueuedFunnelEvent& record) {
    std::lock_guard lock(Core(r).mu);
    Core(r).funnel.spool.push_back(record);
    return PersistFunnelSpoolLocked(Core(r));
  };
  ASSERT_FALSE(persist_with(stale));
  ASSERT_FALSE(persist_with(SampleFunnelRecord(2)));
  EXPECT_EQ(ReadFileIfAny(kBackup), std::nullopt) << "the file held no valid record";
  ASSERT_FALSE(persist_with(SampleFunnelRecord(3)));
  // Before the third write the file held the stale record and record 2; only the valid one reaches
  // the backup.
  EXPECT_EQ(ReadFileIfAny(kBackup), EncodeFunnelSpool(SampleFunnelRecords(2, 1)));

  const std::string others = EncodeFunnelSpool(SampleFunnelRecords(40, 2));
  // Stands for a write by another process. The backup takes over these records although this
  // reporter's own list does not hold them.
  WriteRaw(kPath, others);
  ASSERT_FALSE(persist_with(SampleFunnelRecord(4)));
  EXPECT_EQ(ReadFileIfAny(kBackup), others);

  WriteRaw(kPath, "[{\"broken\"");
  ASSERT_FALSE(persist_with(SampleFunnelRecord(5)));
  EXPECT_EQ(ReadFileIfAny(kBackup), others) << "a damaged file does not replace the backup";
  ASSERT_FALSE(persist_with(SampleFunnelRecord(6)));
  // The file then held the stale record and 2 to 5, so the backup has those four valid ones, while
  // record 6 is only in the new file.
  EXPECT_EQ(ReadFileIfAny(kBackup), EncodeFunnelSpool(SampleFunnelRecords(2, 4)));
}

TEST_F(FunnelSpoolTest, LoadsTheSpoolOrElseTheBackup) {
  const std::string two = EncodeFunnelSpool(SampleFunnelRecords(1, 2));
  const std::string three = EncodeFunnelSpool(SampleFunnelRecords(10, 3));
  QueuedFunnelEvent unknown_key_source = SampleFunnelRecord(20);
  std::string with_unknown_key = EncodeFunnelSpool({unknown_key_source});
  // Position 1 is just after the opening bracket, so the text stays a valid array whose first
  // element has an unknown key.
  with_unknown_key.insert(1, R"({"machine_id":"m-0001","surprise":1},)");
  QueuedFunnelEvent invalid = SampleFunnelRecord(30);
  invalid.version = "0.1";
  const std::string all_invalid = EncodeFunnelSpool({invalid, invalid});
  struct Case {
    const char* name;
    std::optional<std::string> spool;
    std::optional<std::string> backup;
    size_t loaded;
    size_t spool_isolated;
    size_t backup_isolated;
    std::optional<std::string> spool_after;
  };
  // An array wins even when empty. Text that is no array is moved aside and the backup is used. An
  // array with nothing but invalid records is removed without being moved aside. Whenever the
  // backup supplies the records, the spool file is written again from them.
  const Case cases[] = {
      {"valid spool, backup ignored", two, three, 2, 0, 0, two},
      {"empty array, backup not consulted", "[]", three, 0, 0, 0, "[]"},
      {"null", "null", three, 3, 1, 0, three},
      {"object", R"({"events":[]})", three, 3, 1, 0, three},
      {"broken", two.substr(0, two.size() - 3), three, 3, 1, 0, three},
      {"unknown key drops that element", with_unknown_key, std::nullopt, 1, 0, 0,
       EncodeFunnelSpool({unknown_key_source})},
      {"all invalid: removed, backup used", all_invalid, three, 3, 0, 0, three},
      {"all invalid, no backup", all_invalid, std::nullopt, 0, 0, 0, std::nullopt},
      {"missing spool, valid backup", std::nullopt, three, 3, 0, 0, three},
      {"both damaged", "{", "[1", 0, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::vx::testing::ScopedSimMachine machine;
    // The machine made for this case starts without files, so an absent value means a missing
    // file.
    if (c.spool) WriteRaw(kPath, *c.spool);
    if (c.backup) WriteRaw(kBackup, *c.backup);
    const FunnelQueue loaded = LoadFunnelSpool(kPath, std::chrono::system_clock::now());
    EXPECT_EQ(loaded.size(), c.loaded);
    EXPECT_EQ(CorruptNames("funnel-spool.json").size(), c.spool_isolated);
    EXPECT_EQ(CorruptNames("funnel-spool.json.bak").size(), c.backup_isolated);
    EXPECT_EQ(ReadFileIfAny(kPath), c.spool_after);
  }
}

TEST_F(FunnelSpoolTest, LoadKeepsTheNewestThousand) {
  // Records 0 to 1002 are written; the three oldest are cut, which leaves record 3 in front.
  WriteRaw(kPath, EncodeFunnelSpool(SampleFunnelRecords(0, 1003)));
  const FunnelQueue loaded = LoadFunnelSpool(kPath, std::chrono::system_clock::now());
  ASSERT_EQ(loaded.size(), 1000u);
  EXPECT_EQ(loaded.front(), SampleFunnelRecord(3));
}

TEST_F(FunnelSpoolTest, DecodeRefusesWhatIsNoArray) {
  for (const char* text : {"null", "{}", "1", "[", "[] x"}) {
    auto decoded = DecodeFunnelSpool(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_TRUE(decoded.error().text().starts_with("invalid JSON: ")) << decoded.error().text();
  }
  auto dup = DecodeFunnelSpool(EncodeFunnelSpool({SampleFunnelRecord(1), SampleFunnelRecord(1)}));
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(dup->records.size(), 2u) << "identical records are both kept";
  EXPECT_EQ(dup->dropped, 0u);
}

}  // namespace
}  // namespace vx::telemetry
