// The runtime ownership journal's file: its exact JSON, the rules every
// load, create and update checks, and a file that is not a journal.
#include "winnet/journals/runtime_ownership_journal.h"

#include <gtest/gtest.h>

#include "winnet/journals/journal_fixture.h"

namespace vx::winnet {
namespace {

using testing::SampleTime;
using vx::testing::WriteRaw;

// Pins the text form, the field rules and the load results of one journal record. Prepared()
// supplies a valid baseline that the encoding test and the validation table copy and then alter.
// Those two tests work on values in memory, while the fixture tests put raw bytes at kPath on a
// simulated machine and read them back through the loader, which parses first and validates
// second.
constexpr const char* kPath = "C:\\ProgramData\\VivuZaruvuVeDa\\runtime-ownership.json";
// The case of one adapter used twice spells this same GUID in lower case without braces, so the
// two literals must change together.
constexpr const char* kPublic = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
constexpr const char* kPrivate = "{11111111-2222-3333-4444-555555555555}";

// Leaves the index and both GUIDs unset, because the prepared stage is refused once an index is
// present. A default added here reaches every validation case.
RuntimeOwnershipJournal Prepared() {
  return {.version = 1,
          .product = "VivuZaruvuVeDa/runtime-v1",
          .stage = "prepared",
          .ssid = "VX-Quest",
          .created_at = SampleTime()};
}

// An unset index or GUID drops out of the text altogether, while use_ics is written even when
// false. Comparing whole strings also pins the key order and the short time fraction.
TEST(RuntimeOwnershipJournalTest, KeysAppearOnlyOnceSet) {
  EXPECT_EQ(EncodeRuntimeOwnershipJournal(Prepared()),
            "{\"version\":1,\"product\":\"VivuZaruvuVeDa/runtime-v1\",\"stage\":\"prepared\","
            "\"ssid\":\"VX-Quest\",\"use_ics\":false,\"created_at\":\"2026-12-15T19:14:44.5Z\"}");
  RuntimeOwnershipJournal ics = Prepared();
  ics.stage = "ics_owned";
  ics.use_ics = true;
  ics.hotspot_if_index = 7;
  ics.public_guid = kPublic;
  ics.private_guid = kPrivate;
  std::string text = EncodeRuntimeOwnershipJournal(ics);
  EXPECT_EQ(text,
            "{\"version\":1,\"product\":\"VivuZaruvuVeDa/runtime-v1\",\"stage\":\"ics_owned\","
            "\"ssid\":\"VX-Quest\",\"use_ics\":true,\"hotspot_if_index\":7,\"public_guid\":\"" +
                std::string(kPublic) + "\",\"private_guid\":\"" + kPrivate +
                "\",\"created_at\":\"2026-12-15T19:14:44.5Z\"}");
  // Comparing the decoded record with the one encoded shows that the optional fields survive both
  // directions.
  auto back = DecodeRuntimeOwnershipJournal(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, ics);
}

TEST(RuntimeOwnershipJournalTest, Validation) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the cases can use nothing
    // but their argument and namespace constants such as kPublic.
    void (*change)(RuntimeOwnershipJournal&);
    const char* error;  // "" for valid
  };
  // An SSID of 32 bytes passes and one of 33 fails, which fixes the limit from both sides. One
  // added space in product is enough for a refusal.
  const Case cases[] = {
      {"prepared", [](RuntimeOwnershipJournal&) {}, ""},
      {"version 2", [](RuntimeOwnershipJournal& j) { j.version = 2; },
       "runtime ownership journal 内容无效"},
      {"another product", [](RuntimeOwnershipJournal& j) { j.product += " "; },
       "runtime ownership journal 内容无效"},
      {"no time", [](RuntimeOwnershipJournal& j) { j.created_at.reset(); },
       "runtime ownership journal 内容无效"},
      {"blank SSID", [](RuntimeOwnershipJournal& j) { j.ssid = "  "; },
       "runtime ownership journal 内容无效"},
      {"33-byte SSID", [](RuntimeOwnershipJournal& j) { j.ssid = std::string(33, 'a'); },
       "runtime ownership journal 内容无效"},
      {"32-byte SSID", [](RuntimeOwnershipJournal& j) { j.ssid = std::string(32, 'a'); }, ""},
      {"an index while prepared", [](RuntimeOwnershipJournal& j) { j.hotspot_if_index = 7; },
       "runtime ownership journal stage/fields 不一致"},
      {"a GUID while starting",
       [](RuntimeOwnershipJournal& j) {
         // The index stays unset here, so the GUID alone makes the stage and the fields disagree.
         j.stage = "hotspot_starting";
         j.public_guid = kPublic;
       },
       "runtime ownership journal stage/fields 不一致"},
      {"owned without index", [](RuntimeOwnershipJournal& j) { j.stage = "hotspot_owned"; },
       "runtime ownership journal hotspot fields 无效"},
      {"owned with sharing planned",
       [](RuntimeOwnershipJournal& j) {
         j.stage = "hotspot_owned";
         j.hotspot_if_index = 7;
         // Valid without any GUID: sharing may be planned before its adapters are recorded.
         j.use_ics = true;
       },
       ""},
      {"sharing without use_ics",
       [](RuntimeOwnershipJournal& j) {
         // The index and both GUIDs are filled in, which leaves use_ics, still false from
         // Prepared(), as the one thing to refuse.
         j.stage = "ics_starting";
         j.hotspot_if_index = 7;
         j.public_guid = kPublic;
         j.private_guid = kPrivate;
       },
       "runtime ownership journal ICS fields 无效"},
      {"sharing on one adapter twice",
       [](RuntimeOwnershipJournal& j) {
         j.stage = "ics_owned";
         j.use_ics = true;
         j.hotspot_if_index = 7;
         j.public_guid = kPublic;
         // Equal to kPublic but for case and braces, so comparing the two as plain strings would
         // miss the duplicate.
         j.private_guid = "6b29fc40-ca47-1067-b31d-00dd010662da";
       },
       "runtime ownership journal ICS fields 无效"},
      {"unknown stage", [](RuntimeOwnershipJournal& j) { j.stage = "stopped"; },
       "runtime ownership journal stage 无效"},
  };
  for (const Case& c : cases) {
    RuntimeOwnershipJournal j = Prepared();
    c.change(j);
    EXPECT_EQ(ValidateRuntimeOwnershipJournal(j).text(), c.error) << c.what;
  }
}

using RuntimeOwnershipFileTest = vx::testing::SimMachineTest;

TEST_F(RuntimeOwnershipFileTest, ALoadTellsAbsentCorruptAndInvalidApart) {
  LoadedRuntimeOwnershipJournal none = LoadRuntimeOwnershipJournal();
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.journal);
  EXPECT_EQ(none.path, kPath);

  // A second JSON value after the first makes the file corrupt. The first object also lacks
  // required fields, so the message shows that parsing is judged before validation.
  WriteRaw(kPath, "{\"version\":1} {}");
  EXPECT_EQ(LoadRuntimeOwnershipJournal().error.text().rfind("runtime ownership journal 损坏: ", 0),
            0u);
  // The unknown future_key does not make the file corrupt. Loading gets as far as validation,
  // which refuses an index under the prepared stage.
  WriteRaw(kPath,
           "{\"version\":1,\"product\":\"VivuZaruvuVeDa/runtime-v1\",\"stage\":\"prepared\","
           "\"ssid\":\"x\",\"use_ics\":false,\"hotspot_if_index\":3,"
           "\"created_at\":\"2026-12-15T19:14:44Z\",\"future_key\":[1]}");
  EXPECT_EQ(LoadRuntimeOwnershipJournal().error.text(),
            "runtime ownership journal stage/fields 不一致");
}

TEST_F(RuntimeOwnershipFileTest, WithoutProgramData) {
  // A blank variable counts as unset, and both load and create must report it.
  std::string blank = "";
  win::SetEnvironmentVariableW("ProgramData", &blank);
  EXPECT_EQ(LoadRuntimeOwnershipJournal().error.text(), "ProgramData 未设置");
  EXPECT_EQ(RuntimeOwnershipJournalFile().Create(Prepared()).text(), "ProgramData 未设置");
}

}  // namespace
}  // namespace vx::winnet
