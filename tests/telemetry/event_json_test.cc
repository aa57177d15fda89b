/*
 * Pins the exact JSON text that EncodeEvent writes for one event: the order of the keys, which of
 * them vanish when empty, and what becomes of bytes that are not UTF-8. The first two tests
 * compare whole strings, so a moved or renamed key fails them.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "telemetry/event_record.h"

namespace vx::telemetry {
namespace {

Event FullEvent() {
  Event e;
  e.ts = 1760000000123;
  e.session = "0123456789abcdef";
  e.app_session = "fedcba9876543210";
  e.attempt_session = "00112233445566ff";
  e.event_id = std::string(64, 'e');
  e.machine_id = "m-0001";
  e.version = "1.9.12";
  e.build_commit = "abc1234";
  e.build_time = "2026-01-02T03:04:05Z";
  e.os = "windows/amd64";
  e.locale = "zh-CN";
  e.step = "config_fetch";
  e.result = "fail";
  e.error_code = "http_status";
  e.error_msg = "HTTP 503 \"busy\"";
  e.duration_ms = 1234;
  // Given out of order at both levels, so that the fixture can show the keys sorted: alpha, mid,
  // zeta, and a before b inside alpha.
  e.extra = {{"zeta", -2}, {"alpha", {{"b", true}, {"a", {1, "x"}}}}, {"mid", "v"}};
  return e;
}

TEST(EventJsonTest, FullEventMatchesFixtureKeyForKey) {
  constexpr std::string_view kFixture =
      R"({"ts":1760000000123,"session":"0123456789abcdef","app_session":"fedcba9876543210",)"
      R"("attempt_session":"00112233445566ff",)"
      R"("event_id":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",)"
      R"("machine_id":"m-0001","version":"1.9.12","build_commit":"abc1234",)"
      R"("build_time":"2026-01-02T03:04:05Z","os":"windows/amd64","locale":"zh-CN",)"
      R"("step":"config_fetch","result":"fail","error_code":"http_status",)"
      R"("error_msg":"HTTP 503 \"busy\"","duration_ms":1234,)"
      R"("extra":{"alpha":{"a":[1,"x"],"b":true},"mid":"v","zeta":-2}})";
  EXPECT_EQ(EncodeEvent(FullEvent()), kFixture);
}

// An optional field is left out when its text is empty, its duration 0 or its map empty.
TEST(EventJsonTest, EmptyOptionalFieldsAreLeftOutAndRequiredOnesStay) {
  Event e = FullEvent();
  e.app_session.clear();
  e.attempt_session.clear();
  e.event_id.clear();
  e.build_commit.clear();
  e.build_time.clear();
  e.locale.clear();
  e.error_code.clear();
  e.error_msg.clear();
  e.duration_ms = 0;
  e.extra = Extra::object();
  EXPECT_EQ(EncodeEvent(e),
            R"({"ts":1760000000123,"session":"0123456789abcdef","machine_id":"m-0001",)"
            R"("version":"1.9.12","os":"windows/amd64","step":"config_fetch","result":"fail"})");

  // A fresh event still writes its seven required keys, with 0 and empty texts as values.
  EXPECT_EQ(EncodeEvent(Event{}),
            R"({"ts":0,"session":"","machine_id":"","version":"","os":"","step":"","result":""})");
}

TEST(EventJsonTest, OutputIsValidJsonEvenForInvalidUtf8) {
  Event e = FullEvent();
  // The byte 0xff can occur nowhere in UTF-8; it comes out as one replacement character with the
  // text around it kept.
  e.error_msg = "bad \xff byte";
  // Here the bad bytes sit in a key and at the end of a value. The test asks only that the result
  // still parses.
  e.extra = {{"k\xfe", "v\xc3"}};
  const std::string json = EncodeEvent(e);
  auto parsed = ParseJson(json);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_EQ((*parsed)["error_msg"], "bad \uFFFD byte");
}

}  // namespace
}  // namespace vx::telemetry
