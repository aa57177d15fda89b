// The gateway router journal's format and rules: the exact compact text,
// versions and stages, every validation refusal, and what loading makes of
// files that are torn, corrupt or not journals at all.
#include "winnet/journals/gateway_router_journal.h"

#include <gtest/gtest.h>

#include "winnet/journals/journal_fixture.h"

namespace vx::winnet {
namespace {

using namespace testing;

// Pins down the gateway router journal, which lives in a file of its own beside the bypass
// journal. The tests create it or plant raw bytes, then compare the error and the bytes on disk.
// SampleGateway() and kSampleText are the same journal as record and as text, so a change to one
// needs the same change to the other. Version 1 does without the cleanup generation and attempt
// id, while version 2 demands both. Loading decodes first and validates afterwards, and each step
// has its own error message.
constexpr const char* kSampleText =
    R"({"version":2,"stage":"prepared","physical_if_index":7,)"
    R"("physical_guid":"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}","tun_if_index":34,)"
    R"("tun_guid":"{6B29FC40-CA47-1067-B31D-00DD010662DA}","cleanup_generation":1700000000123456789,)"
    R"("cleanup_attempt_id":"0123456789abcdef0123456789abcdef","physical_forward_old":true,)"
    R"("tun_forward_old":false,"tun_metric_old":5,"tun_automatic_old":true,)"
    R"("ip_enable_router_present":true,"ip_enable_router_old":0,)"
    R"("created_at":"2026-12-15T19:14:44.5Z"})";

class GatewayRouterJournalTest : public JournalTest {};

TEST_F(GatewayRouterJournalTest, WritesTheExactCompactTextAndReadsItBack) {
  ASSERT_FALSE(CreateGatewayRouterJournal(SampleGateway()));
  EXPECT_EQ(ReadFileIfAny(kGatewayPath), kSampleText);
  LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
  ASSERT_FALSE(loaded.error) << loaded.error.text();
  EXPECT_EQ(loaded.path, kGatewayPath);
  ASSERT_TRUE(loaded.journal);
  // The generation 1700000000123456789 is above 2^53, so a reader that went through a double would
  // lose its last digits and fail this comparison.
  EXPECT_EQ(*loaded.journal, SampleGateway());
}

TEST_F(GatewayRouterJournalTest, VersionOneNeedsNoCleanupKeysAndIgnoresUnknownOnes) {
  WriteRaw(kGatewayPath,
           R"({"version":1,"stage":"prepared","physical_if_index":7,"extra":[true],)"
           R"("physical_guid":"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}","tun_if_index":34,)"
           R"("tun_guid":"{6B29FC40-CA47-1067-B31D-00DD010662DA}","ip_enable_router_old":1,)"
           R"("created_at":"2026-12-15T19:14:44.000000001Z"})");
  LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
  ASSERT_FALSE(loaded.error) << loaded.error.text();
  ASSERT_TRUE(loaded.journal);
  EXPECT_EQ(loaded.journal->version, 1);
  EXPECT_EQ(loaded.journal->ip_enable_router_old, 1u);
  // The planted text gives ip_enable_router_old as 1 but has no "present" key. The flag then reads
  // as false, and validation accepts the pair.
  EXPECT_FALSE(loaded.journal->ip_enable_router_present);
  // SampleTime() ends in 44.5 seconds; less 500 ms and plus 1 ns it is 44.000000001, so reading
  // must keep single nanoseconds.
  EXPECT_EQ(loaded.journal->created_at,
            SampleTime() - std::chrono::milliseconds(500) + std::chrono::nanoseconds(1));
  // Written back, the fraction keeps its nine digits and the missing keys
  // stay out.
  GatewayRouterJournal j = *loaded.journal;
  // Only the two cleanup keys stay out. The other keys that the planted text lacked are written as
  // false or 0, and the unknown "extra" is not carried over.
  EXPECT_EQ(EncodeGatewayRouterJournal(j),
            R"({"version":1,"stage":"prepared","physical_if_index":7,)"
            R"("physical_guid":"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}","tun_if_index":34,)"
            R"("tun_guid":"{6B29FC40-CA47-1067-B31D-00DD010662DA}","physical_forward_old":false,)"
            R"("tun_forward_old":false,"tun_metric_old":0,"tun_automatic_old":false,)"
            R"("ip_enable_router_present":false,"ip_enable_router_old":1,)"
            R"("created_at":"2026-12-15T19:14:44.000000001Z"})");
}

TEST_F(GatewayRouterJournalTest, ValidationTable) {
  // A row's change is applied to a fresh SampleGateway(), so rows do not affect one another and
  // can be added in any order.
  struct Case {
    const char* what;
    void (*change)(GatewayRouterJournal&);
    bool valid;
  };
  // The attempt id must be 32 hex digits: 31 are refused, and so is a full-length id with one 'z'
  // in it. The GUID comparison ignores case, so the lowercase spelling of the TUN GUID is refused
  // as the physical one.
  const Case cases[] = {
      {"sound", [](GatewayRouterJournal&) {}, true},
      {"version 2 pending", [](GatewayRouterJournal& j) { j.stage = "tun_cleanup_pending"; }, true},
      {"version 1 without cleanup keys",
       [](GatewayRouterJournal& j) {
         // Version 1 passes with both cleanup fields empty; the "no generation" row shows version
         // 2 refusing a generation of 0.
         j.version = 1;
         j.cleanup_generation = 0;
         j.cleanup_attempt_id.clear();
       },
       true},
      {"version 1 pending",
       [](GatewayRouterJournal& j) {
         // The cleanup fields stay set, so what is refused is the pending stage itself, which
         // version 1 does not have.
         j.version = 1;
         j.stage = "tun_cleanup_pending";
       },
       false},
      {"version 3", [](GatewayRouterJournal& j) { j.version = 3; }, false},
      {"unknown stage", [](GatewayRouterJournal& j) { j.stage = "stopped"; }, false},
      {"attempt of 31 digits", [](GatewayRouterJournal& j) { j.cleanup_attempt_id.pop_back(); },
       false},
      {"attempt not hex", [](GatewayRouterJournal& j) { j.cleanup_attempt_id[3] = 'z'; }, false},
      {"no generation", [](GatewayRouterJournal& j) { j.cleanup_generation = 0; }, false},
      {"TUN GUID not well formed", [](GatewayRouterJournal& j) { j.tun_guid = "{6B29FC40}"; },
       false},
      {"physical index 0", [](GatewayRouterJournal& j) { j.physical_if_index = 0; }, false},
      {"equal indices", [](GatewayRouterJournal& j) { j.physical_if_index = j.tun_if_index; },
       false},
      {"same GUIDs up to case",
       [](GatewayRouterJournal& j) { j.physical_guid = "{6b29fc40-ca47-1067-b31d-00dd010662da}"; },
       false},
      {"short physical GUID", [](GatewayRouterJournal& j) { j.physical_guid = " {abc} "; }, false},
      {"IPEnableRouter 2", [](GatewayRouterJournal& j) { j.ip_enable_router_old = 2; }, false},
      {"no created_at", [](GatewayRouterJournal& j) { j.created_at.reset(); }, false},
  };
  for (const Case& c : cases) {
    GatewayRouterJournal j = SampleGateway();
    c.change(j);
    Error err = ValidateGatewayRouterJournal(j);
    EXPECT_EQ(err.ok(), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(err.text(), "gateway router journal is invalid") << c.what;
    }
  }
}

TEST_F(GatewayRouterJournalTest, LoadRefusalTable) {
  const std::string sample = kSampleText;
  // Cuts the key, its value and the comma after it, so the rest is still well-formed JSON. It then
  // decodes with a generation of 0, and validation is what refuses it. The literal must match the
  // digits in kSampleText, since its length decides how much is erased.
  std::string no_generation = sample;
  no_generation.erase(no_generation.find(R"("cleanup_generation")"),
                      std::string_view(R"("cleanup_generation":1700000000123456789,)").size());
  struct Case {
    const char* what;
    // A std::string rather than a C string, because the zero-filled row carries 64 NUL bytes that
    // a C string would end at.
    std::string bytes;
    const char* want_prefix;
  };
  // "is corrupt" stands for bytes that do not decode, including a value of the wrong type such as
  // a GUID given as a number. "is invalid" stands for a record that decoded but breaks a rule,
  // such as version 3.
  const Case cases[] = {
      {"truncated", sample.substr(0, 40), "gateway router journal is corrupt: json: "},
      {"zero-filled tail", sample + std::string(64, '\0'),
       "gateway router journal is corrupt: json: NUL byte at offset "},
      {"empty", "", "gateway router journal is corrupt: "},
      {"a string", R"("journal")", "gateway router journal is corrupt: "},
      {"generation negative", R"({"cleanup_generation":-1})",
       "gateway router journal is corrupt: "},
      {"GUID as a number", R"({"tun_guid":12345678})", "gateway router journal is corrupt: "},
      {"version 2 without generation", no_generation, "gateway router journal is invalid"},
      {"version 3", R"({"version":3,"stage":"prepared"})", "gateway router journal is invalid"},
  };
  for (const Case& c : cases) {
    WriteRaw(kGatewayPath, c.bytes);
    LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
    EXPECT_FALSE(loaded.journal) << c.what;
    ASSERT_TRUE(loaded.error) << c.what;
    EXPECT_TRUE(loaded.error.text().starts_with(c.want_prefix))
        << c.what << ": " << loaded.error.text();
    // A refused load neither repairs nor deletes the file, so its bytes stay there to be examined.
    EXPECT_EQ(ReadFileIfAny(kGatewayPath), c.bytes) << c.what;
  }
}

TEST_F(GatewayRouterJournalTest, CreateRefusesAnExistingJournalByteForByte) {
  ASSERT_FALSE(CreateGatewayRouterJournal(SampleGateway()));
  GatewayRouterJournal other = SampleGateway();
  // The second record differs from the first in its metric, 99 instead of 5, so an overwrite would
  // show in the text compared below.
  other.tun_metric_old = 99;
  Error err = CreateGatewayRouterJournal(other);
  EXPECT_EQ(err.text(), "gateway router journal already exists");
  EXPECT_EQ(ReadFileIfAny(kGatewayPath), kSampleText);
}

TEST_F(GatewayRouterJournalTest, BlankProgramDataFailsEveryOperation) {
  // nullptr removes the variable altogether. The cast is needed because a braced list holding a
  // bare nullptr and string literals has no single element type to deduce. A tab counts as blank
  // too.
  for (const char* value : {static_cast<const char*>(nullptr), "", " \t "}) {
    SetProgramData(value);
    const std::string want = "ProgramData is not set";
    EXPECT_EQ(GatewayRouterJournalPath().error().text(), want);
    // The record passed here is sound, so the missing ProgramData is the only thing that can fail.
    EXPECT_EQ(CreateGatewayRouterJournal(SampleGateway()).text(), want);
    EXPECT_EQ(ReplaceGatewayRouterJournal(SampleGateway()).text(), want);
    EXPECT_EQ(RemoveGatewayRouterJournal().text(), want);
    EXPECT_EQ(LoadGatewayRouterJournal().error.text(), want);
  }
}

TEST_F(GatewayRouterJournalTest, ProgramDataIsTrimmed) {
  SetProgramData("  C:\\ProgramData  ");
  // The blanks go before the folder and file name are joined on; otherwise the path would start
  // with two spaces and name another place.
  EXPECT_EQ(*GatewayRouterJournalPath(), kGatewayPath);
  ASSERT_FALSE(CreateGatewayRouterJournal(SampleGateway()));
  EXPECT_EQ(ReadFileIfAny(kGatewayPath), kSampleText);
}

}  // namespace
}  // namespace vx::winnet
