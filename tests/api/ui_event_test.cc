// UI events: the vocabulary the control API checks is the page's table,
// every refusal answers in its order over real HTTP, and with the real
// reporter behind it an attempt event needs an attempt and a retried post
// is recorded once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/api_fixture.h"
#include "api/ui_event_validation.h"
#include "base/json.h"
#include "support/sim_machine.h"
#include "telemetry/funnel/funnel_catalogue.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/reporter.h"

namespace vx::api {
namespace {

using nlohmann::json;
using testing::Mode;
using testing::RawRequest;
using testing::RunningServer;

// The page's vocabulary, as the page and the reporter share it.
using Set = std::vector<std::string>;
// These lists are written out again here, apart from the catalogue under test, so a text dropped
// or added on one side alone fails the comparison. Membership is looked up by value, so the order
// within a list has no meaning.
const Set kScreen = {"off",       "starting",        "wait_device",   "connected",
                     "low_quota", "exhausted",       "error",         "support",
                     "fallback",  "gateway_confirm", "gateway_setup", "gateway_connected"};
// Some texts belong to more than one list: "unknown" is here and in the uptime, launch and
// terminal lists. A refusal test therefore has to ask whether a text is in this very list, not
// whether it came from another one.
const Set kLeftBucket = {"zero",      "lt_50mb", "50_100mb", "100_400mb",
                         "400mb_1gb", "gte_1gb", "unknown"};
const Set kRechargeContext = {"off_footer", "wait_footer", "connected_footer",
                              "low_quota",  "exhausted",   "recovery_failed"};
const Set kUptimeBucket = {"lt_1m", "1_5m", "5_30m", "30_120m", "gte_120m", "unknown"};
const Set kLaunchReason = {"user", "autostart", "upgrade", "recovery", "unknown"};
const Set kTerminalStage = {
    "none",          "compatibility_preflight", "wifi_failed",     "wifi_cancelled", "wifi_ready",
    "device_joined", "device_traffic",          "quota_exhausted", "unknown"};
const Set kFailureClass = {"transient",    "user_fixable", "incompatible",
                           "local_policy", "server",       "payment"};
const Set kNextAction = {"start_wlan", "enable_adapter", "open_device_manager", "update_driver",
                         "retry_24g",  "recheck",        "open_help",           "contact_support",
                         "recharge",   "reset_state"};
const Set kConnectionMode = {"auto", "hotspot", "gateway"};
const Set kModeSource = {"chooser", "fallback", "wait_timeout"};
const Set kSetupSource = {"start", "add_device"};
const Set kSetupAction = {"view_step", "change_ip", "detect", "add_device"};
const Set kEvidence = {"l2", "l3"};

// One attribute's rule in one of three forms. A set pointer or the failure code flag decides the
// form, and only when both are unset do min and max count, so a Rule left at its defaults would
// mean the range 0 to 0.
struct Rule {
  const Set* members = nullptr;  // an enumeration
  int64_t min = 0, max = 0;      // else an integer range
  bool failure_code = false;     // or a failure code
};
// Keeps the address of the set, not a copy. Pass one of the named lists above, which live as long
// as the program; a temporary would leave the pointer dangling.
Rule Enum(const Set& s) { return {.members = &s}; }
// Both ends are allowed values: Int(1, 3) takes 1 and 3 and refuses 0 and 4.
Rule Int(int64_t min, int64_t max) { return {.min = min, .max = max}; }
const Rule kCode{.failure_code = true};

// An attribute is required unless the third field says otherwise; in the table below only
// previous_screen of screen_viewed does.
struct Attr {
  std::string key;
  Rule rule;
  bool optional = false;
};
struct EventSchema {
  std::string name;
  std::vector<Attr> attrs;
};

const std::vector<EventSchema>& PageSchema() {
  // Built once, at the first call, and returned by reference. Its rules point into the lists
  // above, so it must stay in step with their lifetime.
  static const std::vector<EventSchema> schema = {
      {"app_started", {{"launch_reason", Enum(kLaunchReason)}}},
      {"screen_viewed", {{"screen", Enum(kScreen)}, {"previous_screen", Enum(kScreen), true}}},
      {"connect_clicked", {{"screen", Enum(kScreen)}, {"left_bucket", Enum(kLeftBucket)}}},
      {"retry_clicked", {{"failure_code", kCode}, {"retry_index", Int(0, 100)}}},
      {"connection_mode_selected",
       {{"mode", Enum(kConnectionMode)}, {"source", Enum(kModeSource)}}},
      {"hotspot_retry_requested", {{"retry_index", Int(1, 100)}}},
      {"gateway_fallback_offered", {{"reason_code", kCode}}},
      {"gateway_fallback_accepted", {{"reason_code", kCode}}},
      {"gateway_setup_shown", {{"source", Enum(kSetupSource)}}},
      {"gateway_setup_action", {{"action", Enum(kSetupAction)}, {"step", Int(1, 3)}}},
      {"gateway_device_observed", {{"device_count", Int(1, 64)}, {"evidence", Enum(kEvidence)}}},
      {"recommended_action_clicked", {{"action", Enum(kNextAction)}, {"failure_code", kCode}}},
      {"support_clicked", {{"screen", Enum(kScreen)}, {"failure_code", kCode}}},
      {"recharge_cta_shown",
       {{"context", Enum(kRechargeContext)}, {"left_bucket", Enum(kLeftBucket)}}},
      {"recharge_clicked",
       {{"context", Enum(kRechargeContext)}, {"left_bucket", Enum(kLeftBucket)}}},
      {"disconnect_clicked",
       {{"uptime_bucket", Enum(kUptimeBucket)}, {"client_count", Int(0, 64)}}},
      {"app_exited",
       {{"last_screen", Enum(kScreen)},
        {"terminal_stage", Enum(kTerminalStage)},
        {"uptime_bucket", Enum(kUptimeBucket)}}},
      {"failure_presented",
       {{"screen", Enum(kScreen)},
        {"failure_code", kCode},
        {"failure_class", Enum(kFailureClass)},
        {"retryable", Int(0, 1)},
        {"next_action", Enum(kNextAction)}}},
  };
  return schema;
}

// Every text of every set, and the failure codes: what each enumeration
// must refuse when it is not its own.
std::set<std::string> AllTexts() {
  // Near misses that a loose comparison would let through: no text at all, an unknown word, "off"
  // in capitals, and a longer text that begins with the accepted code "offline_recovery".
  std::set<std::string> all = {"", "nope", "OFF", "offline_recovery_reset_failed"};
  // A new list has to be added here too. If it is forgotten, its own rule loses its accepted texts
  // from the trial, and the other rules are no longer tried against them.
  for (const Set* s : {&kScreen, &kLeftBucket, &kRechargeContext, &kUptimeBucket, &kLaunchReason,
                       &kTerminalStage, &kFailureClass, &kNextAction, &kConnectionMode,
                       &kModeSource, &kSetupSource, &kSetupAction, &kEvidence}) {
    all.insert(s->begin(), s->end());
  }
  // The result is a std::set, so a text that several lists share is tried once per rule.
  for (std::string_view c : telemetry::FunnelFailureCodes()) all.insert(std::string(c));
  return all;
}

// Asks the telemetry code's own list and compares whole strings. The failure codes are thus not
// pinned by a copy in this test; what is tested is that a code attribute accepts that list and
// nothing else among the texts tried.
bool IsFailureCode(const std::string& s) {
  for (std::string_view c : telemetry::FunnelFailureCodes()) {
    if (c == s) return true;
  }
  return false;
}

// Tries a catalogue check from both sides: what the rule allows must pass and what it does not
// must fail. An enumeration or code is run against all the gathered texts, a range against its two
// edges, the values just outside them and values of the wrong type.
void ExpectRuleIs(const telemetry::FunnelValueCheck& check, const Rule& rule,
                  const std::set<std::string>& texts) {
  if (rule.members != nullptr || rule.failure_code) {
    for (const std::string& t : texts) {
      // The expected answer is worked out per text. For kConnectionMode "gateway" is a member and
      // must pass, while "gateway_setup", a screen, must fail.
      const bool member = rule.failure_code ? IsFailureCode(t)
                                            : std::find(rule.members->begin(), rule.members->end(),
                                                        t) != rule.members->end();
      EXPECT_EQ(check(json(t)), member) << t;
    }
    // A number or a null is refused even before its content matters, as these attributes are
    // strings.
    EXPECT_FALSE(check(json(1)));
    EXPECT_FALSE(check(json()));
    return;
  }
  EXPECT_TRUE(check(json(rule.min)));
  EXPECT_TRUE(check(json(rule.max)));
  EXPECT_TRUE(check(json(static_cast<double>(rule.max))));  // 1.0 is 1
  // For Int(0, 64) these two lines try -1 and 65.
  EXPECT_FALSE(check(json(rule.min - 1)));
  EXPECT_FALSE(check(json(rule.max + 1)));
  // Lies inside the range, since each range in the table is at least one wide: 0.5 for Int(0, 1),
  // 1.5 for Int(1, 3). Only the demand for a whole number can refuse it.
  EXPECT_FALSE(check(json(rule.min + 0.5)));
  // The number as a string, such as "0", must not be converted, and true must not count as 1.
  EXPECT_FALSE(check(json(std::to_string(rule.min))));
  EXPECT_FALSE(check(json(true)));
}

// Shows the two tables equal without comparing them in order. Equal sizes plus a row found for
// each page event leave no room for an extra row, and the same reasoning is repeated inside each
// row for its attributes.
TEST(UIEventVocabularyTest, TheCheckedRowsAreThePageSchema) {
  // Takes the leading rows of the catalogue, so the page's events must stay in front there and
  // kUIEventRows must grow with them.
  const auto rows = telemetry::FunnelCatalogue().first(telemetry::kUIEventRows);
  ASSERT_EQ(rows.size(), PageSchema().size());
  const std::set<std::string> texts = AllTexts();
  for (const EventSchema& e : PageSchema()) {
    SCOPED_TRACE(e.name);
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const telemetry::FunnelRow& r) { return r.name == e.name; });
    // Must stop the test, not merely record a failure, because row is dereferenced below.
    ASSERT_NE(row, rows.end());
    size_t required = 0, optional = 0;
    for (const Attr& a : e.attrs) {
      SCOPED_TRACE(a.key);
      // An attribute filed under the wrong kind is not found here, even if its check is right.
      const auto& checks = a.optional ? row->optional : row->required;
      auto it = checks.find(a.key);
      ASSERT_NE(it, checks.end());
      ExpectRuleIs(it->second, a.rule, texts);
      ++(a.optional ? optional : required);
    }
    // The loop above finds only what is absent from the catalogue; these counts catch an attribute
    // that the catalogue has and the page does not.
    EXPECT_EQ(row->required.size(), required);
    EXPECT_EQ(row->optional.size(), optional);
  }
}

// Fixes which refusal wins when several could apply. With only previous_screen given, the count of
// 1 is acceptable for screen_viewed, so the answer is the missing required attribute; with no
// attributes or three, the count is refused before any of them is looked at.
TEST(UIEventVocabularyTest, AttributesAreCountedThenRequiredThenOptional) {
  struct Case {
    const char* name;
    json attrs;
    std::string_view want;  // "" passes
  };
  // The two "other" and "nope" cases share one answer: an unknown key and a bad optional value are
  // not told apart. The failure_presented cases differ in retryable alone, where 1.0 passes and 2
  // and true do not.
  const Case cases[] = {
      {"screen_viewed", {{"screen", "off"}}, ""},
      {"screen_viewed", {{"screen", "off"}, {"previous_screen", "error"}}, ""},
      {"screen_viewed", {{"previous_screen", "error"}}, kInvalidRequiredAttribute},
      {"screen_viewed", {{"screen", "off"}, {"other", "error"}}, kInvalidOptionalAttribute},
      {"screen_viewed",
       {{"screen", "off"}, {"previous_screen", "nope"}},
       kInvalidOptionalAttribute},
      {"screen_viewed", json::object(), kAttributeCountMismatch},
      {"screen_viewed",
       {{"screen", "off"}, {"previous_screen", "error"}, {"x", 1}},
       kAttributeCountMismatch},
      {"retry_clicked", {{"failure_code", "offline_recovery"}, {"retry_index", 0}}, ""},
      {"hotspot_retry_requested", {{"retry_index", 0}}, kInvalidRequiredAttribute},
      {"failure_presented",
       {{"screen", "error"},
        {"failure_code", "offline_recovery"},
        {"failure_class", "server"},
        {"retryable", 1.0},
        {"next_action", "recheck"}},
       ""},
      {"failure_presented",
       {{"screen", "error"},
        {"failure_code", "offline_recovery"},
        {"failure_class", "server"},
        {"retryable", 2},
        {"next_action", "recheck"}},
       kInvalidRequiredAttribute},
      {"failure_presented",
       {{"screen", "error"},
        {"failure_code", "offline_recovery"},
        {"failure_class", "server"},
        {"retryable", true},
        {"next_action", "recheck"}},
       kInvalidRequiredAttribute},
      {"support_clicked",
       {{"screen", "error"}, {"failure_code", "offline_recovery_reset_failed"}},
       kInvalidRequiredAttribute},
      {"support_clicked", {{"screen", "error"}, {"failure_code", "offline_recovery"}}, ""},
      {"app_started", json(), kAttributeCountMismatch},
      {"no_such_event", json::object(), kUnsupportedUIEvent},
      // A funnel event that is not the page's.
      {"compatibility_preflight", json::object(), kUnsupportedUIEvent},
  };
  for (const Case& c : cases) {
    Error err = ValidateUIEvent(c.name, c.attrs);
    EXPECT_EQ(err.text(), c.want) << c.name << " " << c.attrs.dump();
  }
}

// 64 characters, zeros but for the last: Id(2) is 63 zeros and a 2. Keep n within 0 to 9, since a
// larger one would give a character that is no digit.
std::string Id(int n) {
  std::string id(64, '0');
  id.back() = static_cast<char>('0' + n);
  return id;
}

// An empty type leaves the Content-Type header out altogether instead of sending it blank.
// Content-Length is taken from the real body, so the size cases announce what they send.
RawRequest EventPost(const std::string& body, const std::string& type = "application/json") {
  RawRequest r{.method = "POST", .target = "/ui-event", .body = body};
  if (!type.empty()) r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  return r;
}

// Writes all three keys each time; null attrs become "attributes":null, not a missing key. Cases
// that need a key missing, extra or of the wrong type spell out their JSON by hand.
std::string EventBody(const std::string& id, const std::string& name, const json& attrs) {
  json e = {{"event_id", id}, {"event_name", name}, {"attributes", attrs}};
  return e.dump();
}

// As the page sends it: with our Origin.
std::optional<testing::RawAnswer> Send(RunningServer& s, RawRequest r) {
  // The request came by value, so the header goes on a copy and the const cases in the tests stay
  // as written.
  r.headers.emplace_back("Origin", s.origin());
  return s.Fetch(std::move(r));
}

using UIEventHandlerTest = ::testing::Test;

// Each request that breaks several rules shows which is tested first: content type (415), then
// size (413), then the JSON and its shape (400), then the event itself (422).
TEST_F(UIEventHandlerTest, RefusalsComeInTheirOrder) {
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  const std::string valid = EventBody(Id(1), "app_started", {{"launch_reason", "user"}});
  // A valid event filled up with spaces to 9000 bytes, so its size is the one thing wrong with it.
  // Sent as text/plain it still gets 415, which puts the type before the size.
  const std::string padded = valid + std::string(9000 - valid.size(), ' ');
  struct Case {
    RawRequest request;
    int status;
    const char* body;
  };
  // The valid body is 144 bytes, so with 8000 spaces and an "x" it is 8145: small enough to be
  // parsed, and refused for what trails the object. A wrong type or an extra key is a 400, whereas
  // a null attributes value or a missing event_id gets as far as the event check and is a 422.
  const Case cases[] = {
      {EventPost(valid, "text/plain"), 415, "application/json required\n"},
      {EventPost(valid, ""), 415, "application/json required\n"},
      {EventPost(padded, "text/plain"), 415, "application/json required\n"},
      {EventPost(padded), 413, "request too large\n"},
      {EventPost(std::string(8193, ' ')), 413, "request too large\n"},
      {EventPost(""), 400, "invalid JSON\n"},
      {EventPost(valid + valid), 400, "invalid JSON\n"},
      {EventPost(valid + std::string(8000, ' ') + "x"), 400, "invalid JSON\n"},
      {EventPost(R"({"event_id":1,"event_name":"app_started"})"), 400, "invalid JSON\n"},
      {EventPost(R"({"event_id":")" + Id(1) + R"(","event_name":"app_started","attributes":[]})"),
       400, "invalid JSON\n"},
      {EventPost(R"({"event_id":")" + Id(1) + R"(","event_name":"app_started","extra":1})"), 400,
       "invalid JSON\n"},
      {EventPost(EventBody(std::string(64, 'A'), "app_started", {{"launch_reason", "user"}})), 422,
       "invalid UI event\n"},
      {EventPost(EventBody(Id(1), "app_started", nullptr)), 422, "invalid UI event\n"},
      {EventPost(EventBody(Id(1), "wifi_party", json::object())), 422, "invalid UI event\n"},
      {EventPost(R"({"event_name":"app_started","attributes":{"launch_reason":"user"}})"), 422,
       "invalid UI event\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.body.substr(0, 60));
    auto a = Send(*server, c.request);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->body, c.body);
  }
  // None of the refused requests may have left a call in the script behind the server.
  EXPECT_TRUE(server->script().Calls().empty());

  // Accepted, with whole numbers handed on as integers; the receiver's
  // refusal is the same 422.
  auto a =
      Send(*server, EventPost(EventBody(Id(2), "hotspot_retry_requested", {{"retry_index", 3.0}})));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "{\"ok\":true}\n");
  {
    // The lock ends with this block, before the next post goes out, so that handling it cannot be
    // held up by this thread.
    std::lock_guard lock(server->script().mu);
    // Exactly one event also proves that the refused ones above were never handed on. It has to be
    // an ASSERT, as the next line takes the first element.
    ASSERT_EQ(server->script().ui_events.size(), 1u);
    const UIEvent& e = server->script().ui_events[0];
    EXPECT_EQ(e.event_id, Id(2));
    EXPECT_EQ(e.event_name, "hotspot_retry_requested");
    EXPECT_EQ(DumpJson(e.attributes), R"({"retry_index":3})");
    // The receiver's own message does not reach the page: the answer below carries the same
    // general text as a failed validation.
    server->script().ui_event_error = MakeError("UI event requires active attempt");
  }
  a = Send(*server, EventPost(valid));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 422);
  EXPECT_EQ(a->body, "invalid UI event\n");
}

// The event is validated before the receiver is looked for, so without a receiver a bad
// launch_reason is still 422 and only a valid event learns of the 503.
TEST_F(UIEventHandlerTest, ServeModeHasNoReceiverForAValidEvent) {
  auto server = RunningServer::Start("127.0.0.1", Mode::kServe);
  ASSERT_TRUE(server);
  auto a = Send(*server, EventPost(EventBody(Id(1), "app_started", {{"launch_reason", "user"}})));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->body, "UI event handler unavailable\n");
  a = Send(*server, EventPost(EventBody(Id(1), "app_started", {{"launch_reason", "robot"}})));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 422);
}

class UIEventReporterTest : public vx::testing::SimMachineTest {};

TEST_F(UIEventReporterTest, AttemptEventsNeedAnAttemptAndRetriesAreRecordedOnce) {
  const std::string spool = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json";
  telemetry::Reporter reporter = telemetry::Reporter::New(
      {.server = "http://127.0.0.1:1", .machine_id = "m-1", .version = "1.9.12"},
      {.spool_path = spool});
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  {
    // Bound as the program binds it.
    std::lock_guard lock(server->script().mu);
    // The lambda keeps its own copy of the reporter, and that copy is const, so RecordUIEvent has
    // to be callable on a const Reporter.
    server->script().ui_event_receiver = [reporter](const UIEvent& e) {
      return reporter.RecordUIEvent(e.event_id, e.event_name, e.attributes);
    };
  }
  const json presented = {{"screen", "error"},
                          {"failure_code", "hotspot_start_failed"},
                          {"failure_class", "transient"},
                          {"retryable", 1},
                          {"next_action", "recheck"}};
  // Gives 0 when no answer came, which matches none of the expected statuses, so a lost connection
  // fails the comparison.
  auto post = [&](int id, const std::string& name, const json& attrs) {
    auto a = Send(*server, EventPost(EventBody(Id(id), name, attrs)));
    return a ? a->status : 0;
  };
  // Refused because no attempt is under way yet; connect_clicked on the next line is what opens
  // one.
  EXPECT_EQ(post(1, "failure_presented", presented), 422);
  EXPECT_EQ(post(2, "connect_clicked", {{"screen", "off"}, {"left_bucket", "gte_1gb"}}), 200);
  // The same id as the refused post, so a refusal must not mark an id as seen. The repeat after it
  // is answered 200 too, letting the page stop retrying, but adds no record.
  EXPECT_EQ(post(1, "failure_presented", presented), 200);
  EXPECT_EQ(post(1, "failure_presented", presented), 200);

  // The outcome is read from the spool file, whose path is derived from the one given to the
  // reporter, so it does not depend on any upload.
  auto spooled = telemetry::ReadValidFunnelSpool(telemetry::DefaultFunnelSpoolPath(spool));
  ASSERT_TRUE(spooled.ok()) << spooled.error().text();
  std::vector<std::string> recorded;
  for (const auto& r : spooled->records)
    recorded.push_back(r.event.event_name + " " + r.event.event_id);
  // Four posts, three of them accepted, leave two records in the order they were accepted.
  EXPECT_EQ(recorded,
            (std::vector<std::string>{"connect_clicked " + Id(2), "failure_presented " + Id(1)}));
}

}  // namespace
}  // namespace vx::api
