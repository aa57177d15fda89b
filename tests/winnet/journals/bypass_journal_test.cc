// The bypass journal's format and rules: the exact compact text, versions
// and stages, every validation refusal, and what loading makes of files
// that are torn, corrupt or not journals at all.
#include "winnet/journals/bypass_journal.h"

#include <gtest/gtest.h>

#include "winnet/journals/journal_fixture.h"
#include "winnet/legacy/legacy_ipv6_restore.h"

namespace vx::winnet {
namespace {

using namespace testing;

// Takes the bypass journal through encoding, validation, loading, creating, replacing and removal
// on the simulated machine. Most tests start from SampleBypass(), change a field or plant raw
// bytes with WriteRaw, then check both the returned error and what is left on disk. An Error tests
// true on failure, so ASSERT_FALSE around a create means that it must succeed. kSampleText is the
// exact encoding of SampleBypass(), so the two have to change together. A load reports path,
// journal and error separately, which is how an absent file is told apart from a bad one.
constexpr const char* kSampleText =
    R"({"version":5,"stage":"prepared","ip_enable_router_old":1,"hotspot_if_index":12,)"
    R"("tun_if_index":34,"hotspot_guid":"{11111111-2222-3333-4444-555555555555}",)"
    R"("tun_guid":"{6B29FC40-CA47-1067-B31D-00DD010662DA}","cleanup_generation":1700000000123456789,)"
    R"("cleanup_attempt_id":"0123456789abcdef0123456789abcdef","hotspot_forward_old":false,)"
    R"("tun_forward_old":true,"hotspot_ipv6_old":false,"hotspot_ipv6_managed":false,)"
    R"("tun_metric_old":25,"tun_automatic_metric_old":true,"created_at":"2026-12-15T19:14:44.5Z"})";

class BypassJournalTest : public JournalTest {};

TEST_F(BypassJournalTest, WritesTheExactCompactTextAndReadsItBack) {
  ASSERT_FALSE(CreateBypassJournal(SampleBypass()));
  // Bytes are compared, not parsed fields: a changed key order or an added space fails here even
  // though the record would still read back equal.
  EXPECT_EQ(ReadFileIfAny(kBypassPath), kSampleText);
  LoadedBypassJournal loaded = LoadBypassJournal();
  ASSERT_FALSE(loaded.error) << loaded.error.text();
  EXPECT_EQ(loaded.path, kBypassPath);
  ASSERT_TRUE(loaded.journal);
  EXPECT_EQ(*loaded.journal, SampleBypass());
  // Nothing else may stay in the folder after the write, such as a temporary file.
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"bypass-router-state.json"});
}

TEST_F(BypassJournalTest, AnOlderVersionLeavesOutTheCleanupKeys) {
  BypassJournal j = SampleBypass();
  j.version = 4;
  // With the generation at 0 and the attempt id empty, the version 4 text has neither key, rather
  // than a 0 and an empty string.
  j.cleanup_generation = 0;
  j.cleanup_attempt_id.clear();
  j.hotspot_ipv6_old = true;
  j.hotspot_ipv6_managed = true;
  // Taking off 500 ms turns 19:14:44.5 into a whole second, which must be written as 44Z with no
  // fraction, not as 44.0Z.
  j.created_at = SampleTime() - std::chrono::milliseconds(500);
  EXPECT_EQ(EncodeBypassJournal(j),
            R"({"version":4,"stage":"prepared","ip_enable_router_old":1,"hotspot_if_index":12,)"
            R"("tun_if_index":34,"hotspot_guid":"{11111111-2222-3333-4444-555555555555}",)"
            R"("tun_guid":"{6B29FC40-CA47-1067-B31D-00DD010662DA}","hotspot_forward_old":false,)"
            R"("tun_forward_old":true,"hotspot_ipv6_old":true,"hotspot_ipv6_managed":true,)"
            R"("tun_metric_old":25,"tun_automatic_metric_old":true,)"
            R"("created_at":"2026-12-15T19:14:44Z"})");
}

TEST_F(BypassJournalTest, ReadingIgnoresUnknownKeysAndTakesZeroForMissingOnes) {
  // A version-3 journal of an older program, with a key this one never knew.
  WriteRaw(kBypassPath,
           R"({"version":3,"stage":"prepared","hotspot_if_index":12,"tun_if_index":34,)"
           R"("hotspot_guid":"{11111111-2222-3333-4444-555555555555}","tun_guid":"tun-guid-x",)"
           R"("hotspot_ipv6_old":true,"legacy_note":{"a":[1,2]},"tun_metric_old":null,)"
           R"("created_at":"2020-01-02T03:04:05+02:00"})");
  // The load also validates, so this passing shows what version 3 is spared: it has no cleanup
  // keys, and its TUN GUID "tun-guid-x" is one that version 5 refuses.
  LoadedBypassJournal loaded = LoadBypassJournal();
  ASSERT_FALSE(loaded.error) << loaded.error.text();
  ASSERT_TRUE(loaded.journal);
  EXPECT_EQ(loaded.journal->version, 3);
  EXPECT_EQ(loaded.journal->ip_enable_router_old, 0u);
  // This key is present but null, and null reads like a missing key. A value of the wrong type is
  // different: it makes the whole file corrupt.
  EXPECT_EQ(loaded.journal->tun_metric_old, 0u);
  EXPECT_TRUE(loaded.journal->hotspot_ipv6_old);
  EXPECT_FALSE(loaded.journal->hotspot_ipv6_managed);
  EXPECT_EQ(loaded.journal->cleanup_generation, 0u);
  using namespace std::chrono;
  // The +02:00 offset is taken off while reading, so 03:04:05 becomes 01:04:05 UTC.
  EXPECT_EQ(loaded.journal->created_at,
            sys_days(year(2020) / 1 / 2) + hours(1) + minutes(4) + seconds(5));
  EXPECT_EQ(loaded.journal->hotspot_guid, kHotspotGuid);
}

TEST_F(BypassJournalTest, TheLegacyIPv6RestoreReadsTheSameJournal) {
  // The loader is taken out of the default steps, so this tests the reader that the legacy restore
  // is wired to by default.
  auto read = DefaultLegacyIPv6RestoreSteps().load_journal;
  auto none = read();
  // An absent file is a success holding an empty optional. Callers have three outcomes to tell
  // apart: an error, no journal, and a journal.
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(none->has_value());

  BypassJournal j = SampleBypass();
  // The sample's generation and attempt id stay set. Version 3 does not need them, but a record
  // that has them is still accepted by the create below.
  j.version = 3;
  j.hotspot_ipv6_old = true;
  ASSERT_FALSE(CreateBypassJournal(j));
  auto some = read();
  ASSERT_TRUE(some.ok() && some->has_value());
  EXPECT_EQ((*some)->version, 3);
  EXPECT_EQ((*some)->hotspot_guid, kHotspotGuid);
  EXPECT_TRUE((*some)->hotspot_ipv6_old);
  EXPECT_FALSE((*some)->hotspot_ipv6_managed);

  WriteRaw(kBypassPath, "{");
  // The torn file must come back as an error and not as "no journal", which would make the restore
  // believe there is nothing to undo.
  auto corrupt = read();
  ASSERT_FALSE(corrupt.ok());
  EXPECT_TRUE(corrupt.error().text().starts_with("journal 损坏: ")) << corrupt.error().text();
}

TEST_F(BypassJournalTest, ValidationTable) {
  // Each row changes a fresh sound sample, so a refusal can be traced to that change. A plain
  // function pointer is enough because the lambdas capture nothing.
  struct Case {
    const char* what;
    void (*change)(BypassJournal&);
    bool valid;
  };
  // The rows mark the edges of the rules: the stage is matched with its case, so "Prepared" is
  // refused; the attempt id loses one of its 32 digits; the two indices must be nonzero and
  // differ; and GUIDs that differ only in letter case count as the same adapter.
  const Case cases[] = {
      {"sound", [](BypassJournal&) {}, true},
      {"version 5 pending", [](BypassJournal& j) { j.stage = "tun_cleanup_pending"; }, true},
      {"version 3 without cleanup keys",
       [](BypassJournal& j) {
         j.version = 3;
         j.cleanup_generation = 0;
         j.cleanup_attempt_id.clear();
       },
       true},
      {"version 4 without cleanup keys",
       [](BypassJournal& j) {
         j.version = 4;
         j.cleanup_generation = 0;
         j.cleanup_attempt_id.clear();
       },
       true},
      {"version 4 pending",
       [](BypassJournal& j) {
         // The cleanup fields are left filled in, so the refusal comes from the stage:
         // tun_cleanup_pending needs version 5.
         j.version = 4;
         j.stage = "tun_cleanup_pending";
       },
       false},
      {"version 3 pending",
       [](BypassJournal& j) {
         j.version = 3;
         j.stage = "tun_cleanup_pending";
       },
       false},
      {"version 6", [](BypassJournal& j) { j.version = 6; }, false},
      {"version 0", [](BypassJournal& j) { j.version = 0; }, false},
      {"unknown stage", [](BypassJournal& j) { j.stage = "Prepared"; }, false},
      {"version 5 without attempt", [](BypassJournal& j) { j.cleanup_attempt_id.clear(); }, false},
      {"version 5 attempt of 31 digits", [](BypassJournal& j) { j.cleanup_attempt_id.pop_back(); },
       false},
      {"version 5 without generation", [](BypassJournal& j) { j.cleanup_generation = 0; }, false},
      {"version 5 TUN GUID not well formed", [](BypassJournal& j) { j.tun_guid = "tun-guid-x"; },
       false},
      {"IPEnableRouter 2", [](BypassJournal& j) { j.ip_enable_router_old = 2; }, false},
      {"hotspot index 0", [](BypassJournal& j) { j.hotspot_if_index = 0; }, false},
      {"TUN index 0", [](BypassJournal& j) { j.tun_if_index = 0; }, false},
      {"equal indices", [](BypassJournal& j) { j.tun_if_index = j.hotspot_if_index; }, false},
      {"GUID of 7 characters", [](BypassJournal& j) { j.hotspot_guid = "{1234567}"; }, false},
      {"same GUIDs up to case",
       [](BypassJournal& j) { j.hotspot_guid = "{6b29fc40-ca47-1067-b31d-00dd010662da}"; }, false},
      {"no created_at", [](BypassJournal& j) { j.created_at.reset(); }, false},
  };
  for (const Case& c : cases) {
    BypassJournal j = SampleBypass();
    c.change(j);
    Error err = ValidateBypassJournal(j);
    EXPECT_EQ(err.ok(), c.valid) << c.what;
    if (!c.valid) {
      // Every refused row gives the same text and code, so only c.what tells which rule was being
      // tested when an expectation fails.
      EXPECT_EQ(err.text(), "journal 内容无效") << c.what;
      EXPECT_EQ(err.code(), kBypassJournalInvalid) << c.what;
    }
  }
}

TEST_F(BypassJournalTest, LoadRefusalTable) {
  // The wanted prefix tells at which step the load gave up: "journal 损坏: " when the bytes do not
  // decode into a record, "journal 内容无效" when they do but validation refuses the record.
  struct Case {
    const char* what;
    std::string bytes;
    const char* want_prefix;
  };
  const std::string sample = kSampleText;
  // Decoding is strict about types and ranges: 5.0 is no integer, 1 is no flag, and 4294967296 is
  // 2^32, one more than an unsigned 32-bit index can hold.
  const Case cases[] = {
      {"torn in the middle", sample.substr(0, sample.size() / 2), "journal 损坏: "},
      {"empty", "", "journal 损坏: "},
      {"not an object", "[1,2]", "journal 损坏: "},
      {"trailing data", sample + "{}", "journal 损坏: "},
      {"version as text", R"({"version":"5"})", "journal 损坏: "},
      {"version with a fraction", R"({"version":5.0})", "journal 损坏: "},
      {"negative index", R"({"version":5,"hotspot_if_index":-1})", "journal 损坏: "},
      {"index past 32 bits", R"({"version":5,"tun_if_index":4294967296})", "journal 损坏: "},
      {"flag as a number", R"({"version":5,"tun_forward_old":1})", "journal 损坏: "},
      {"created_at not a time", R"({"version":5,"created_at":"yesterday"})", "journal 损坏: "},
      {"sound JSON, not a valid journal", R"({"version":5,"stage":"prepared"})",
       "journal 内容无效"},
      {"zero time", R"({"version":3,"stage":"prepared","created_at":"0001-01-01T00:00:00Z"})",
       "journal 内容无效"},
  };
  for (const Case& c : cases) {
    WriteRaw(kBypassPath, c.bytes);
    LoadedBypassJournal loaded = LoadBypassJournal();
    EXPECT_FALSE(loaded.journal) << c.what;
    // The path is filled in even when the load fails, so a caller can still name the file
    // concerned.
    EXPECT_EQ(loaded.path, kBypassPath) << c.what;
    ASSERT_TRUE(loaded.error) << c.what;
    EXPECT_TRUE(loaded.error.text().starts_with(c.want_prefix))
        << c.what << ": " << loaded.error.text();
    EXPECT_EQ(ReadFileIfAny(kBypassPath), c.bytes) << c.what << ": a bad journal is left as it is";
  }
}

TEST_F(BypassJournalTest, AnOversizedFileIsAReadErrorNotAJournal) {
  std::string big = std::string(kSampleText);
  // size() - 1 is the position of the closing brace, so the padding goes in as one more key and
  // the text stays well-formed JSON. Unknown keys are ignored, which leaves the size as the only
  // ground for refusal.
  big.insert(big.size() - 1, R"(,"pad":")" + std::string(70000, 'x') + "\"");
  WriteRaw(kBypassPath, big);
  LoadedBypassJournal loaded = LoadBypassJournal();
  EXPECT_FALSE(loaded.journal);
  EXPECT_EQ(loaded.error.code(), "file_too_large") << loaded.error.text();
}

TEST_F(BypassJournalTest, AnAbsentJournalIsNoErrorAndRemovingItIsDone) {
  LoadedBypassJournal loaded = LoadBypassJournal();
  EXPECT_FALSE(loaded.error) << loaded.error.text();
  EXPECT_FALSE(loaded.journal);
  EXPECT_EQ(loaded.path, kBypassPath);
  // Nothing has been created yet, so removing an absent journal counts as success and a removal
  // can be repeated.
  EXPECT_FALSE(RemoveBypassJournal());
  ASSERT_FALSE(CreateBypassJournal(SampleBypass()));
  EXPECT_FALSE(RemoveBypassJournal());
  EXPECT_EQ(ReadFileIfAny(kBypassPath), std::nullopt);
}

TEST_F(BypassJournalTest, ARemovalThatFailsIsNamedAndLeavesTheFile) {
  ASSERT_FALSE(CreateBypassJournal(SampleBypass()));
  win::sim::InjectFault({.function = "DeleteFileW", .error = win::ERROR_ACCESS_DENIED});
  Error err = RemoveBypassJournal();
  // Cleared before the first ASSERT, because a failing ASSERT returns from the test and would skip
  // any clearing after it.
  win::sim::ClearFaults();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.text().starts_with("删除旁路路由 journal: ")) << err.text();
  // The text gains a prefix naming the operation, but the Win32 code underneath must still be
  // recognisable to callers.
  EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadFileIfAny(kBypassPath), kSampleText);
}

TEST_F(BypassJournalTest, CreateRefusesAnExistingJournalAndLeavesItUntouched) {
  // The planted bytes could not be loaded, which shows that a create refuses on the file's
  // existence alone, whatever it holds.
  WritePrivateRaw(kBypassPath, "not even JSON");
  Error err = CreateBypassJournal(SampleBypass());
  EXPECT_EQ(err.text(), "journal 已存在，必须先恢复");
  EXPECT_EQ(err.code(), kBypassJournalExists);
  EXPECT_EQ(ReadFileIfAny(kBypassPath), "not even JSON");
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"bypass-router-state.json"});
}

TEST_F(BypassJournalTest, CreateAndReplaceRefuseAnInvalidRecordAndWriteNothing) {
  BypassJournal bad = SampleBypass();
  // Both indices become 12, which validation refuses.
  bad.tun_if_index = bad.hotspot_if_index;
  EXPECT_EQ(CreateBypassJournal(bad).text(), "journal 内容无效");
  EXPECT_EQ(ReplaceBypassJournal(bad).text(), "journal 内容无效");
  // No file appears, so both writers validate before they touch the disk.
  EXPECT_EQ(ReadFileIfAny(kBypassPath), std::nullopt);
}

TEST_F(BypassJournalTest, ReplaceMovesTheStageAndNeverMakesTheFolder) {
  // A create makes the folder when needed, as the first test shows, but a replace fails without it
  // and must leave it absent.
  EXPECT_TRUE(ReplaceBypassJournal(SampleBypass())) << "the data folder is not there";
  EXPECT_FALSE(fs::Stat(kDataFolder).ok());

  ASSERT_FALSE(fs::MkdirAll(kDataFolder));
  ASSERT_FALSE(ReplaceBypassJournal(SampleBypass())) << "a missing journal is written";
  BypassJournal pending = SampleBypass();
  // The replace below overwrites the "prepared" record already on disk, where a create would
  // refuse.
  pending.stage = "tun_cleanup_pending";
  ASSERT_FALSE(ReplaceBypassJournal(pending));
  LoadedBypassJournal loaded = LoadBypassJournal();
  ASSERT_TRUE(loaded.journal) << loaded.error.text();
  EXPECT_EQ(*loaded.journal, pending);
}

TEST_F(BypassJournalTest, BlankProgramDataFailsEveryOperation) {
  // A value of blanks only counts as unset, just like an empty one.
  for (const char* value : {"", "   "}) {
    SetProgramData(value);
    const std::string want = "ProgramData 未设置";
    EXPECT_EQ(BypassJournalPath().error().text(), want);
    EXPECT_EQ(CreateBypassJournal(SampleBypass()).text(), want);
    EXPECT_EQ(ReplaceBypassJournal(SampleBypass()).text(), want);
    EXPECT_EQ(RemoveBypassJournal().text(), want);
    LoadedBypassJournal loaded = LoadBypassJournal();
    EXPECT_EQ(loaded.error.text(), want);
    // Without ProgramData no path can be built, so it stays empty here, unlike in the loads that
    // fail on a bad file.
    EXPECT_EQ(loaded.path, "");
  }
}

}  // namespace
}  // namespace vx::winnet
