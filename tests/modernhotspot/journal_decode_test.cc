/*
 * Plants raw text as the journal file and checks what the store's Load makes of it, then checks
 * the exact text EncodeJournal writes. Load ends in a journal, in an empty optional when there is
 * no file, or in an error. The error text tells apart an oversized file, a corrupt one and a
 * well-formed one that breaks the record rules. Several of the broken texts are made by editing
 * one good encoding, so that a single change explains the result.
 */
#include <gtest/gtest.h>

#include "journal_samples.h"

namespace vx::modernhotspot::testing {
namespace {

using JournalDecodeTest = JournalStoreTest;

// Spaces after the closing brace are legal JSON, so padding changes the size and nothing else. The
// text must not be longer than size, since resize would then cut it.
std::string Padded(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST_F(JournalDecodeTest, Table) {
  const std::string good = EncodeJournal(JournalAt(kStagePinsActive));
  std::string shouted = good;
  shouted.replace(shouted.find("\"stage\""), 7, "\"STAGE\"");
  std::string repeated = good;
  // Position 1 is just after the opening brace, so the inserted stage comes before the real one,
  // and the real one, pins_active, is last and wins.
  repeated.insert(1, R"("stage":"releasing_pins",)");
  std::string unknown_pin_key = good;
  unknown_pin_key.replace(unknown_pin_key.find("\"gateway\""), 9, "\"via\"");
  std::string wrong_type = good;
  wrong_type.replace(wrong_type.find("\"version\":2"), 11, "\"version\":\"2\"");
  std::string float_version = good;
  float_version.replace(float_version.find("\"version\":2"), 11, "\"version\":2.0");
  std::string bad_time = good;
  // The new text has a space in place of the T and lacks the Z, so it names no time zone.
  bad_time.replace(bad_time.find("2025-03-01T10:00:01Z"), 20, "2025-03-01 10:00:01");
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
    std::string stage = "pins_active";
  };
  const Case cases[] = {
      {"compact", good, ""},
      {"exactly 65536 bytes", Padded(good, 65536), ""},
      {"65537 bytes", Padded(good, 65537), "modern hotspot journal is oversized"},
      {"white space and a line break after", good + " \t\r\n", ""},
      {"a second object", good + "\n" + good,
       "modern hotspot journal corrupt: multiple JSON values"},
      {"a second number", good + " 5 6", "modern hotspot journal corrupt: multiple JSON values"},
      {"trailing garbage", good + " x", "modern hotspot journal corrupt:"},
      {"unknown key in a pin", unknown_pin_key, "modern hotspot journal corrupt:"},
      {"unknown key at the top", good.substr(0, good.size() - 1) + R"(,"extra":1})",
       "modern hotspot journal corrupt:"},
      {"key in upper case", shouted, ""},
      {"repeated key keeps the last", repeated, "", "pins_active"},
      {"a string version", wrong_type, "modern hotspot journal corrupt:"},
      {"a fraction version", float_version, "modern hotspot journal corrupt:"},
      {"a time that is not RFC 3339", bad_time, "modern hotspot journal corrupt:"},
      {"not an object", "[1,2]", "modern hotspot journal corrupt:"},
      {"empty", "", "modern hotspot journal corrupt:"},
      {"valid JSON, invalid record", "{}", "modern hotspot journal identity invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantText(c.text);
    auto loaded = store_->Load();
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.ok()) << loaded.error().text();
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ((*loaded)->stage.str(), c.stage);
    } else {
      ASSERT_FALSE(loaded.ok());
      // Only the start is compared, which leaves the detail after "corrupt:" free to vary.
      EXPECT_TRUE(loaded.error().text().starts_with(c.error)) << loaded.error().text();
    }
  }
}

TEST_F(JournalDecodeTest, RepeatedKeyInAnotherCaseKeepsTheLastToo) {
  std::string text = EncodeJournal(JournalAt(kStagePinsActive));
  // Goes in before the closing brace, so this key is the last one and wins although its case
  // differs. The sample is a pins-only record, which is valid at pins_prepared as well, so the
  // changed stage still passes the rules on load.
  text.insert(text.size() - 1, R"(,"Stage":"pins_prepared")");
  PlantText(text);
  auto loaded = store_->Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ((*loaded)->stage, kStagePinsPrepared);
}

TEST_F(JournalDecodeTest, NoFileIsNoJournal) {
  auto loaded = store_->Load();
  ASSERT_TRUE(loaded.ok());
  // A missing file is a success without a value, whereas the empty file in the table above is an
  // error.
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(JournalDecodeTest, TheFileFormIsExact) {
  Journal j = JournalAt(kStageProfileResolved);
  // This pin has no GUID and no LUID, and the expected text leaves out both keys. The rules refuse
  // such a pin at profile_resolved, but encoding does not apply them.
  j.owned.pins.push_back(RoutePin{.ip = "2001:db8::7", .interface_index = 3, .gateway = "fe80::1"});
  // Trailing zeros of the fraction are dropped: .123400000 is written as .1234, and the whole
  // second in updated_at gets no fraction at all.
  j.created_at = T("2025-03-01T10:00:00.123400000Z");
  EXPECT_EQ(
      EncodeJournal(j),
      R"({"version":2,"product":"VivuZaruvuVeDa/modern-hotspot","backend":"windows_mobile_hotspot",)"
      R"("generation":7,"attempt_id":"0123456789abcdef0123456789abcdef","stage":"profile_resolved",)"
      R"("owned":{"tun_adapter_guid":"{6F1D2C3B-0000-4000-8000-00000000A001}",)"
      R"("public_profile_guid":"{6F1D2C3B-0000-4000-8000-00000000A001}",)"
      R"("wifi_adapter_guid":"{6F1D2C3B-0000-4000-8000-00000000B002}",)"
      R"("pins":[{"ip":"192.0.2.10","interface_guid":"{9a8b7c6d-0000-4000-8000-0000000000e1}",)"
      R"("interface_luid":1688849860263936,"interface_index":12,"gateway":"192.0.2.1"},)"
      R"({"ip":"2001:db8::7","interface_index":3,"gateway":"fe80::1"}]},)"
      R"("ssid_sha256":")" +
          HashSSID("vx-hotspot") +
          R"(","created_at":"2025-03-01T10:00:00.1234Z","updated_at":"2025-03-01T10:00:01Z"})");
  // A pre-TUN record keeps its empty identities and has no hash.
  std::string pre = EncodeJournal(JournalAt(kStagePinsPrepared));
  EXPECT_NE(pre.find(R"("owned":{"tun_adapter_guid":"","public_profile_guid":"",)"
                     R"("wifi_adapter_guid":"","pins":[)"),
            std::string::npos);
  EXPECT_EQ(pre.find("ssid_sha256"), std::string::npos);
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(HashSSID("vx-hotspot").size(), 64u);
}

}  // namespace
}  // namespace vx::modernhotspot::testing
