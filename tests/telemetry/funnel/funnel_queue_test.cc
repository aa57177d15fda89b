// The upload checks of queued funnel records, in their order, and the list
// rules built on them: duplicates, acknowledgement and the bound.
#include "telemetry/funnel/funnel_queue.h"

#include <gtest/gtest.h>

namespace vx::telemetry {
namespace {

using nlohmann::json;

// Starts from one record that passes validation, changes it case by case, and compares the
// resulting error text with the expected constant. Id and Record supply the input, Verdict turns
// the validator's answer into text, and the later tests pass the same kind of record to the
// sanitizer, the subtraction, the codec and the bound. No reporter, file or service takes part, so
// the tests share no state and need no order. The list tests compare whole records, which works
// because Record fixes each field it is not given.
std::string Id(int n) {
  char id[65];
  std::snprintf(id, sizeof id, "%064x", n);
  return id;
}

// The defaults pass validation together: "wifi_ready" needs an attempt session and forbids a
// device hash. A caller that passes another name must also pass attributes which fit that name, or
// the attribute check fails.
QueuedFunnelEvent Record(std::string name = "wifi_ready", json attrs = {{"backend", "unknown"}},
                         int n = 1) {
  QueuedFunnelEvent r;
  r.machine_id = "m-0001";
  r.version = "1.9.12";
  r.event.event_id = Id(n);
  r.event.event_name = std::move(name);
  // Unix milliseconds for 2025-10-09T08:53:20.123Z, well inside the accepted span from 2000 to
  // 2100.
  r.event.event_at = 1760000000123;
  r.event.app_session = "fedcba9876543210";
  r.event.attempt_session = "0123456789abcdef";
  r.event.build_commit = "abc1234";
  r.event.attributes = std::move(attrs);
  return r;
}

std::string Verdict(const QueuedFunnelEvent& r) {
  // An Error is true when it holds a failure; mapping success to "ok" lets passing and failing
  // cases share one comparison.
  Error err = ValidateQueuedFunnelEvent(r);
  return err ? err.text() : "ok";
}

TEST(FunnelQueueTest, ChecksARecordInOrder) {
  struct Case {
    const char* what;
    std::function<void(QueuedFunnelEvent&)> change;
    std::string_view want;
  };
  const std::string_view ok = "ok";
  // Where a change leaves everything else valid, the expected text names the check that refused
  // it. A case that switches the event name therefore also replaces the attributes, which would
  // otherwise not belong to the new event.
  const Case cases[] = {
      {"valid", [](auto&) {}, ok},
      {"machine id with a space", [](auto& r) { r.machine_id = "m 1"; },
       kInvalidFunnelUploadIdentity},
      {"machine id of 129", [](auto& r) { r.machine_id = std::string(129, 'a'); },
       kInvalidFunnelUploadIdentity},
      {"machine id of 128 and marks",
       [](auto& r) { r.machine_id = "a.b_c:d@e+f-" + std::string(116, 'Z'); }, ok},
      {"version outside the set", [](auto& r) { r.version = "1.9.2"; },
       kInvalidFunnelUploadIdentity},
      // The identity wins over every later check.
      {"bad version and bad id",
       [](auto& r) {
         // Either change alone is refused, with different errors; getting the upload identity
         // error shows that this check runs first.
         r.version = "";
         r.event.event_id = "x";
       },
       kInvalidFunnelUploadIdentity},
      {"upper-case event id", [](auto& r) { r.event.event_id = std::string(64, 'A'); },
       kInvalidFunnelEventIdentity},
      {"unknown name", [](auto& r) { r.event.event_name = "wifi_maybe"; },
       kInvalidFunnelEventIdentity},
      {"time before 2000", [](auto& r) { r.event.event_at = 946684799999; },
       kInvalidFunnelEventIdentity},
      {"time at 2000", [](auto& r) { r.event.event_at = 946684800000; }, ok},
      {"time at 2100", [](auto& r) { r.event.event_at = 4102444800000; }, ok},
      {"time after 2100", [](auto& r) { r.event.event_at = 4102444800001; },
       kInvalidFunnelEventIdentity},
      {"short app session", [](auto& r) { r.event.app_session = "abc"; },
       kInvalidFunnelEventIdentity},
      {"null attributes", [](auto& r) { r.event.attributes = nullptr; },
       kInvalidFunnelEventIdentity},
      {"build of six", [](auto& r) { r.event.build_commit = "abc123"; },
       kInvalidFunnelBuildIdentity},
      {"build unknown", [](auto& r) { r.event.build_commit = "unknown"; }, ok},
      {"build empty", [](auto& r) { r.event.build_commit = ""; }, ok},
      {"no attempt", [](auto& r) { r.event.attempt_session = ""; }, kFunnelEventRequiresAttempt},
      {"app event with attempt",
       [](auto& r) {
         // The attempt session set by Record stays in place and is what makes this record wrong.
         r.event.event_name = "app_started";
         r.event.attributes = {{"launch_reason", "user"}};
       },
       kAppFunnelEventForbidsAttempt},
      {"optional attempt absent",
       [](auto& r) {
         r.event.event_name = "screen_viewed";
         r.event.attributes = {{"screen", "off"}};
         r.event.attempt_session = "";
       },
       ok},
      {"optional attempt malformed",
       [](auto& r) {
         r.event.event_name = "screen_viewed";
         r.event.attributes = {{"screen", "off"}};
         // The length of 16 is right and only the letter case is wrong. The error differs from
         // that of a missing attempt, since this event may go without one.
         r.event.attempt_session = "0123456789ABCDEF";
       },
       kInvalidOptionalFunnelAttempt},
      {"device event without hash",
       [](auto& r) {
         // The attempt session from Record remains, so the missing device hash is the first thing
         // to be refused.
         r.event.event_name = "hotspot_client_traffic_started";
         r.event.attributes = {{"traffic_class", "web"}};
       },
       kFunnelEventRequiresDeviceHash},
      {"device hash elsewhere", [](auto& r) { r.event.device_hash = "0011223344556677"; },
       kFunnelEventForbidsDeviceHash},
      {"charge journey on a recharge event",
       [](auto& r) {
         r.event.event_name = "recharge_clicked";
         r.event.attributes = {{"context", "off_footer"}, {"left_bucket", "zero"}};
         r.event.charge_journey_id = std::string(32, 'e');
       },
       ok},
      {"charge journey elsewhere",
       [](auto& r) { r.event.charge_journey_id = std::string(32, 'e'); },
       kInvalidFunnelChargeJourney},
      {"charge journey of 31",
       [](auto& r) {
         // The same event accepts a journey of 32 characters above, so the refusal here comes from
         // the length and not from the event name.
         r.event.event_name = "recharge_clicked";
         r.event.attributes = {{"context", "off_footer"}, {"left_bucket", "zero"}};
         r.event.charge_journey_id = std::string(31, 'e');
       },
       kInvalidFunnelChargeJourney},
      {"attributes off the catalogue",
       [](auto& r) {
         // The key is the required one and only its value is unknown, which is still reported as
         // an invalid required attribute.
         r.event.attributes = {{"backend", "x"}};
       },
       kInvalidRequiredFunnelAttribute},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps one case's change out of the next.
    QueuedFunnelEvent r = Record();
    c.change(r);
    EXPECT_EQ(Verdict(r), c.want) << c.what;
  }
}

TEST(FunnelQueueTest, KeepsTheFirstOfOneIdentifierAndEveryIdenticalCopy) {
  // The first two share identifier 1 but differ in their backend, which makes them a clash and not
  // a repeat.
  QueuedFunnelEvent first = Record("wifi_ready", {{"backend", "unknown"}}, 1);
  QueuedFunnelEvent clash = Record("wifi_ready", {{"backend", "gateway_router"}}, 1);
  QueuedFunnelEvent other = Record("wifi_ready", {{"backend", "unknown"}}, 2);
  QueuedFunnelEvent invalid = Record("wifi_ready", {{"backend", "nope"}}, 3);
  // Traced in order: first is kept, clash is dropped for reusing identifier 1 with other content,
  // other is kept, the second first is kept as an identical copy, and invalid fails validation.
  // That gives two dropped and three kept.
  SanitizedFunnelEvents out = SanitizeQueuedFunnelEvents({first, clash, other, first, invalid});
  EXPECT_EQ(out.dropped, 2u);
  EXPECT_EQ(out.kept, (FunnelQueue{first, other, first}));
}

TEST(FunnelQueueTest, AnAcknowledgedRecordRemovesOneEqualRecord) {
  QueuedFunnelEvent a = Record("wifi_ready", {{"backend", "unknown"}}, 1);
  QueuedFunnelEvent b = Record("wifi_ready", {{"backend", "unknown"}}, 2);
  // Subtraction counts copies: one acknowledgement takes out one a, the earliest, so b and the
  // later a stay in their order.
  EXPECT_EQ(SubtractFunnelEvents({a, b, a}, {a}), (FunnelQueue{b, a}));
  // The second b finds no partner left and is ignored.
  EXPECT_EQ(SubtractFunnelEvents({a, b}, {b, b}), (FunnelQueue{a}));
  QueuedFunnelEvent a_elsewhere = a;
  // The event is the same and only the machine differs, so matching uses the whole record and not
  // just the event identifier.
  a_elsewhere.machine_id = "m-0002";
  EXPECT_EQ(SubtractFunnelEvents({a}, {a_elsewhere}), (FunnelQueue{a}));
}

TEST(FunnelQueueTest, RecordTextIsCanonicalAndRoundTrips) {
  // The attributes are listed out of order on purpose; the expected text has them sorted by key,
  // so equal records give equal text.
  QueuedFunnelEvent r = Record("wifi_failed", {{"retryable", 1},
                                               {"failure_code", "unknown"},
                                               {"next_action", "recheck"},
                                               {"failure_class", "server"},
                                               {"failed_step", "tun_up"}});
  // An empty optional field leaves its key out of the text, as the absent device hash and charge
  // journey also show.
  r.event.build_commit = "";
  EXPECT_EQ(
      EncodeQueuedFunnelEvent(r),
      R"({"machine_id":"m-0001","version":"1.9.12","event":{"event_id":")" + Id(1) +
          R"(","event_name":"wifi_failed","event_at":1760000000123,"app_session":"fedcba9876543210","attempt_session":"0123456789abcdef","attributes":{"failed_step":"tun_up","failure_class":"server","failure_code":"unknown","next_action":"recheck","retryable":1}}})");
  auto decoded = DecodeQueuedFunnelEvent(json::parse(EncodeQueuedFunnelEvent(r)));
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  EXPECT_EQ(EncodeQueuedFunnelEvent(*decoded), EncodeQueuedFunnelEvent(r));
}

TEST(FunnelQueueTest, DecodesStrictly) {
  const std::string good = EncodeQueuedFunnelEvent(Record());
  EXPECT_TRUE(DecodeQueuedFunnelEvent(json::parse(good)).ok());
  // Covers unknown keys at both levels, a fractional or textual time, attributes that are an
  // array, a numeric version and a top-level array. Missing fields are not the reason for refusal:
  // the text decoded after this loop lacks nearly all of them and still passes.
  const char* bad[] = {
      R"({"machine_id":"m","extra":1})",
      R"({"event":{"event_id":"x","surprise":true}})",
      R"({"event":{"event_at":1.5}})",
      R"({"event":{"event_at":"1"}})",
      R"({"event":{"attributes":[1]}})",
      R"({"version":1})",
      R"([1])",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(DecodeQueuedFunnelEvent(json::parse(text)).ok()) << text;
  }
  // Decoding checks shape only, so null attributes get through here and it is left to
  // ValidateQueuedFunnelEvent to refuse them.
  auto no_attrs = DecodeQueuedFunnelEvent(json::parse(R"({"event":{"attributes":null}})"));
  ASSERT_TRUE(no_attrs.ok());
  EXPECT_TRUE(no_attrs->event.attributes.is_null()) << "and so refused by validation";
}

TEST(FunnelQueueTest, BoundKeepsTheNewest) {
  FunnelQueue q;
  // Identifiers run from 0 to 1001. With room for 1000 the two oldest, 0 and 1, go, so the front
  // becomes 2 and the back stays 1001.
  for (int i = 0; i < 1002; ++i) q.push_back(Record("wifi_ready", {{"backend", "unknown"}}, i));
  BoundFunnelEvents(q);
  ASSERT_EQ(q.size(), kMaxFunnelEvents);
  EXPECT_EQ(q.front().event.event_id, Id(2));
  EXPECT_EQ(q.back().event.event_id, Id(1001));
}

}  // namespace
}  // namespace vx::telemetry
