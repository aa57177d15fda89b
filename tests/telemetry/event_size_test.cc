/*
 * Checks NormalizeEventSize, which filters an event's extra map by its step and then shrinks the
 * event if its JSON is still over the limit, and CutToCodePoints, which shortens long texts.
 * Shrinking replaces the extra map by a truncated mark and cuts the message to 200 code points.
 * The tests pad events to an exact byte length to hit the limit from both sides.
 */
#include "telemetry/event_size.h"

#include <gtest/gtest.h>

namespace vx::telemetry {
namespace {

Event Base() {
  Event e;
  e.ts = 1760000000123;
  e.session = "0123456789abcdef";
  e.machine_id = "m-0001";
  e.version = "1.9.12";
  e.os = "windows/amd64";
  e.step = "route_snapshot_detail";
  e.result = "ok";
  e.extra = {{"pad", ""}};
  return e;
}

// An event whose JSON is exactly `bytes` long, padded through one extra text.
Event OfSize(size_t bytes, std::string error_msg = "") {
  Event e = Base();
  // Set before measuring, so that the message counts towards the size and the padding makes up
  // only the rest.
  e.error_msg = std::move(error_msg);
  const size_t base = EncodeEvent(e).size();
  e.extra["pad"] = std::string(bytes - base, 'p');
  EXPECT_EQ(EncodeEvent(e).size(), bytes);
  return e;
}

TEST(EventSizeTest, EventAtTheLimitStaysWhole) {
  Event e = OfSize(kMaxEventJsonBytes);
  EXPECT_EQ(NormalizeEventSize(e).extra, e.extra);
}

TEST(EventSizeTest, OneByteOverLosesItsExtraMapAndLongMessage) {
  const std::string msg250(250, 'm');
  // The 250 letters are cut to 200 with an ellipsis added, far below the usual 400. The step is
  // kept as it is.
  Event out = NormalizeEventSize(OfSize(kMaxEventJsonBytes + 1, msg250));
  EXPECT_EQ(out.extra, Extra({{"truncated", true}}));
  EXPECT_EQ(out.error_msg, std::string(200, 'm') + "\u2026");
  EXPECT_EQ(out.step, "route_snapshot_detail");
}

TEST(EventSizeTest, ShortMessageSurvivesTheCut) {
  // Exactly 200 letters are within the cut, so no ellipsis is added even though the event is over
  // the limit.
  Event out = NormalizeEventSize(OfSize(kMaxEventJsonBytes + 1, std::string(200, 'm')));
  EXPECT_EQ(out.error_msg, std::string(200, 'm'));
}

TEST(EventSizeTest, EventStillOverTheLimitIsKeptAsCut) {
  Event e = Base();
  // The step is never shortened, so an event can leave NormalizeEventSize above the limit; callers
  // cannot take its result as bounded.
  e.step = std::string(kMaxEventJsonBytes, 's');
  Event out = NormalizeEventSize(e);
  EXPECT_EQ(out.step, e.step);
  EXPECT_EQ(out.extra, Extra({{"truncated", true}}));
  EXPECT_GT(EncodeEvent(out).size(), kMaxEventJsonBytes);
}

TEST(EventSizeTest, MetadataRulesRunBeforeTheSizeCheck) {
  Event e = Base();
  e.step = "hotspot_start";
  e.extra = {{"failure_class", "radio_off"}, {"node_id", "0123456789ab"}};
  EXPECT_EQ(NormalizeEventSize(e).extra, Extra({{"node_id", "0123456789ab"}}));

  // A key the preflight rule drops no longer counts towards the size.
  Event preflight = Base();
  preflight.step = "foreign_tun_preflight";
  // The dump alone is as large as the limit. Were the size measured before the key is dropped, the
  // map would end up as the truncated mark and lose foreign_tun_count.
  preflight.extra = {{"adapter_dump", std::string(kMaxEventJsonBytes, 'd')},
                     {"foreign_tun_count", 2}};
  EXPECT_EQ(NormalizeEventSize(preflight).extra, Extra({{"foreign_tun_count", 2}}));
}

// A byte that is not valid UTF-8 counts as one code point and is copied unchanged, so 401 of them
// are cut like 401 letters.
TEST(CutToCodePointsTest, CountsCodePointsNotBytes) {
  const std::string han400 = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "\u7f51";
    return s;
  }();
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"400 ascii", std::string(400, 'a'), std::string(400, 'a')},
      {"401 ascii", std::string(401, 'a'), std::string(400, 'a') + "\u2026"},
      {"400 han (1200 bytes)", han400, han400},
      {"401 han", han400 + "\u7f51", han400 + "\u2026"},
      {"invalid bytes count one each", std::string(401, '\xff'),
       std::string(400, '\xff') + "\u2026"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutToCodePoints(c.in, kMaxErrorMsgCodePoints), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vx::telemetry
