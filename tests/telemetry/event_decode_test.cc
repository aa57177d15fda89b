/*
 * Checks DecodeEvents, which reads a JSON list of events back into records, first on the encoder's
 * own output and then on texts written by hand. One bad element or field fails the whole text.
 */
#include <gtest/gtest.h>

#include "reporter_fixture.h"
#include "telemetry/event_record.h"

namespace vx::telemetry {
namespace {

TEST(DecodeEventsTest, ReadsBackWhatIsWritten) {
  Event e = SampleEvent("route_snapshot", 7);
  e.attempt_session = "aaaaaaaaaaaaaaaa";
  e.build_commit = "abc";
  e.build_time = "t";
  e.locale = "zh-CN";
  e.error_code = "boom";
  e.error_msg = "\u7f51\u7edc";
  e.duration_ms = 12;
  e.extra = {{"n", 1}, {"list", {"a", "b"}}, {"map", {{"x", true}}}, {"f", 1.5}};
  auto back = DecodeEvents(EncodeEventArray({e, SampleEvent("b", 8)}));
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back->size(), 2u);
  // Compared as JSON text, which covers all written fields at once, nested extra values included.
  EXPECT_EQ(EncodeEvent((*back)[0]), EncodeEvent(e));
  EXPECT_EQ((*back)[1].step, "b");
}

// Null is accepted for the whole list, for an element and for a field; a null element still counts
// as one event. Numbers must be integers that fit int64_t: 9223372036854775807 passes, one more
// fails, and so does 1.0. Extra must be a map or null.
TEST(DecodeEventsTest, AcceptsWhatItMayAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    size_t events;
  };
  const Case cases[] = {
      {"null", true, 0},
      {" [] ", true, 0},
      {"[null]", true, 1},
      {R"([{"step":null,"extra":null,"ts":null}])", true, 1},
      {R"([{"unknown":[1,2],"Step":"x"}])", true, 1},
      {R"([{"ts":-5,"duration_ms":9223372036854775807}])", true, 1},
      {R"([{"ts":9223372036854775808}])", false, 0},
      {R"([{"ts":1.0}])", false, 0},
      {R"([{"ts":"1"}])", false, 0},
      {R"([{"step":1}])", false, 0},
      {R"([{"extra":[1]}])", false, 0},
      {R"([{"extra":"x"}])", false, 0},
      {"[1]", false, 0},
      {"{}", false, 0},
      {"[] []", false, 0},
      {"[", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    auto got = DecodeEvents(c.text);
    EXPECT_EQ(got.ok(), c.ok) << c.text << (got.ok() ? "" : ": " + got.error().text());
    // A refused text has no list to read, so the count is looked at only after success.
    if (got.ok()) {
      EXPECT_EQ(got->size(), c.events) << c.text;
    }
  }
}

TEST(DecodeEventsTest, UnknownAndMissingKeysLeaveTheRestAsIs) {
  auto got = DecodeEvents(R"([{"step":"a","Step":"b","extra":{"k":1},"later":{"x":1}}])");
  ASSERT_TRUE(got.ok()) << got.error().text();
  // "Step" is just another unknown key; matching without regard to case would let it overwrite
  // "a".
  EXPECT_EQ((*got)[0].step, "a") << "keys are matched exactly";
  EXPECT_EQ((*got)[0].extra, (Extra{{"k", 1}}));
  EXPECT_EQ((*got)[0].session, "");
}

}  // namespace
}  // namespace vx::telemetry
