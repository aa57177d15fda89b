// "/config/engine" as the real service answers it, and as scripts alter it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_errors.h"
#include "service_fixture.h"

namespace vx::devservice {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The request id the tests expect back in X-Engine-Request-ID unless a script changes or drops
// that echo.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

TEST_F(DevServiceTest, ConfigAnswersWithTheDocumentAndATokenItIssued) {
  // The uneven blanks and 1.50 are deliberate: parsing and printing the document again would lose
  // them, so the comparison below proves it is passed on byte for byte.
  const std::string document = R"({"outbounds": [ {"type":"direct"} ],  "n":1.50})";
  ASSERT_FALSE(model().SetConfigDocument(document));
  auto res = FetchConfig();
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->headers.Get("X-Engine-Request-ID"), kId);
  EXPECT_EQ(res->headers.Get("X-Engine-Role"), "dataplane");
  std::optional<std::string> payload = Opened(*res);
  ASSERT_TRUE(payload.has_value()) << res->body;
  ASSERT_EQ(model().IssuedTokens().size(), 1u);
  // The token is not known beforehand, so the expected payload is built from the one the model
  // recorded as issued.
  const std::string token = model().IssuedTokens()[0];
  EXPECT_THAT(token, StartsWith("tt-"));
  EXPECT_EQ(*payload, R"({"schema_version":1,"telemetry_token":")" + token + R"(","config":)" +
                          document + "}");

  std::vector<RecordedRequest> seen = service().RequestsTo(kConfigEnginePath);
  ASSERT_EQ(seen.size(), 1u);
  // The service records the request after opening it, so this is the client's JSON and not the
  // envelope that was sent in the single form field "data".
  EXPECT_EQ(seen[0].plaintext, R"({"machineId":"m-1","salt":"s","version":"1.9.12"})");
  ASSERT_EQ(seen[0].form.size(), 1u);
  EXPECT_EQ(seen[0].form[0].first, "data");
}

TEST_F(DevServiceTest, ConfigCarriesReplayTokensOnceSet) {
  auto tokens = ServiceModel::MakeReplayTokens();
  ASSERT_EQ(tokens.size(), 4u);
  for (const auto& [version, token] : tokens) {
    EXPECT_THAT(version, StartsWith("1.9."));
    EXPECT_EQ(token.size(), 46u);
    EXPECT_THAT(token, StartsWith("v1."));
  }
  model().SetReplayTokens(tokens);
  auto res = FetchConfig();
  ASSERT_TRUE(res.ok()) << res.error().text();
  // An answer that does not open becomes JSON null, for which contains() is false, so the ASSERT
  // below fails in place of an exception.
  const nlohmann::json payload = nlohmann::json::parse(Opened(*res).value_or("null"));
  ASSERT_TRUE(payload.contains("traffic_replay_tokens"));
  EXPECT_EQ(payload["traffic_replay_tokens"]["1.9.3"], tokens["1.9.3"]);
}

TEST_F(DevServiceTest, ARequestUnderAnotherKeyIsRefusedAndRecordedUnopened) {
  // Seals the request with a different 32-byte key, so it has a proper form but the service cannot
  // open it.
  auto res = PostEnvelope(kConfigEnginePath, R"({"machineId":"m-1"})", {}, std::string(32, 'o'));
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Opened(*res), std::nullopt);
  // A refused request is still recorded, with no plaintext, so tests can see that it arrived.
  EXPECT_EQ(service().RequestsTo(kConfigEnginePath)[0].plaintext, std::nullopt);
}

// One scripted change and the whole answer expected from it. Script fields that a case leaves out
// keep their default behaviour.
struct ScriptCase {
  const char* name;
  RouteScript script;
  int status;
  // nullopt means the header must be absent, not empty.
  std::optional<std::string> request_id_echo;
  std::optional<std::string> role_echo;
  // A fragment of the plaintext ("" when the body must not open).
  std::string payload_has;
};

// Adds only WithParamInterface, because DevServiceTest already brings in ::testing::Test and
// TestWithParam would bring in a second one.
class ConfigScriptTest : public DevServiceTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ConfigScriptTest, AltersOneAnswer) {
  const ScriptCase& tc = GetParam();
  service().Script(kConfigEnginePath, tc.script);
  auto res = FetchConfig();
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->status, tc.status);
  EXPECT_EQ(res->headers.Get("X-Engine-Request-ID"), tc.request_id_echo);
  EXPECT_EQ(res->headers.Get("X-Engine-Role"), tc.role_echo);
  std::optional<std::string> payload = Opened(*res);
  // Needs its own branch, since searching for "" succeeds in any string and would prove nothing.
  if (tc.payload_has.empty()) {
    EXPECT_EQ(payload, std::nullopt);
  } else {
    ASSERT_TRUE(payload.has_value()) << res->body;
    EXPECT_NE(payload->find(tc.payload_has), std::string::npos) << *payload;
  }
  // The next request is answered as by default again.
  auto next = FetchConfig();
  // A script is used up by one request, so this second fetch must see no trace of it.
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->status, 200);
  EXPECT_TRUE(Opened(*next).has_value());
}

// The values follow the order of ScriptCase. A few show how scripts combine: a status alone keeps
// the sealed body; "set" replaces an existing key where it stands and appends a new one, so config
// and code give "config":null,"code":0; and redirect_to without a status answers 302 while still
// carrying the payload. Echo values are sent exactly as scripted, so "Dataplane" keeps its
// capital.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ConfigScriptTest,
    ::testing::Values(
        ScriptCase{"status_keeps_the_envelope",
                   {.status = 503},
                   503,
                   kId,
                   "dataplane",
                   R"("schema_version":1)"},
        ScriptCase{"no_echo",
                   {.echo = EchoHeaders::kNone},
                   200,
                   std::nullopt,
                   std::nullopt,
                   "telemetry_token"},
        ScriptCase{"role_only",
                   {.echo = EchoHeaders::kRoleOnly},
                   200,
                   std::nullopt,
                   "dataplane",
                   "config"},
        ScriptCase{"wrong_role", {.echo_role = "Dataplane"}, 200, kId, "Dataplane", "config"},
        ScriptCase{"wrong_id", {.echo_request_id = "f00"}, 200, "f00", "dataplane", "config"},
        ScriptCase{"schema_2",
                   {.set = R"({"schema_version":2})"},
                   200,
                   kId,
                   "dataplane",
                   R"("schema_version":2)"},
        ScriptCase{"config_null",
                   {.set = R"({"config":null,"code":0})"},
                   200,
                   kId,
                   "dataplane",
                   R"("config":null,"code":0)"},
        ScriptCase{"error_text",
                   {.set = R"({"error":"quota"})"},
                   200,
                   kId,
                   "dataplane",
                   R"("error":"quota")"},
        ScriptCase{"no_token",
                   {.remove = {"telemetry_token"}},
                   200,
                   kId,
                   "dataplane",
                   R"({"schema_version":1,"config":{}})"},
        ScriptCase{"payload_whole", {.payload = "[1]"}, 200, kId, "dataplane", "[1]"},
        ScriptCase{"bad_padding", {.body = BodyForm::kBadPadding}, 200, kId, "dataplane", ""},
        ScriptCase{"not_an_envelope",
                   {.status = 503, .body = BodyForm::kRaw, .raw_body = "busy"},
                   503,
                   kId,
                   "dataplane",
                   ""},
        ScriptCase{
            "redirect", {.redirect_to = "/elsewhere"}, 302, kId, "dataplane", "telemetry_token"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DevServiceTest, RetryAfterAndRedirectLocationAreSent) {
  service().Script(kConfigEnginePath, {.status = 429, .retry_after = "120"});
  // Scripts for one path queue up and are used in order: the first fetch gets the 429 and the
  // second the redirect.
  service().Script(kConfigEnginePath, {.redirect_to = "/config/other"});
  auto limited = FetchConfig();
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->headers.Get("Retry-After"), "120");
  auto moved = FetchConfig();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->headers.Get("Location"), "/config/other");
  // The client must hand back the 302 without following it, so the target path sees no request.
  EXPECT_EQ(service().RequestsTo("/config/other").size(), 0u);
}

TEST_F(DevServiceTest, AnOversizedAnswerPassesTheClientCapAndItsPrefixIsNoJson) {
  service().Script(kConfigEnginePath, {.body = BodyForm::kOversized});
  auto res = FetchConfig();
  ASSERT_TRUE(res.ok()) << res.error().text();
  // ASSERT, because the prefix checked below is a real cut only when the body is longer than the
  // cap.
  ASSERT_GT(res->body.size(), kClientBodyCap);
  // The last argument turns off exceptions, so bad JSON comes back as a discarded value. The whole
  // body parses and the cut one does not, which lets a client that truncates silently be told from
  // one that reads everything.
  EXPECT_TRUE(nlohmann::json::parse(res->body, nullptr, false).is_object());
  EXPECT_TRUE(
      nlohmann::json::parse(res->body.substr(0, kClientBodyCap), nullptr, false).is_discarded());
}

TEST_F(DevServiceTest, CloseAndResetEndTheConnectionDifferently) {
  service().Script(kConfigEnginePath, {.end = ConnectionEnd::kClose});
  service().Script(kConfigEnginePath, {.end = ConnectionEnd::kReset});
  auto closed = FetchConfig();
  ASSERT_FALSE(closed.ok());
  // As gives null for an error of another type, so this has to hold before the next line
  // dereferences it.
  ASSERT_NE(As<net::TransferFailure>(closed.error()), nullptr) << closed.error().text();
  // An orderly close is seen as the end of the stream, while the reset below must not be; this
  // flag is what tells the two apart.
  EXPECT_TRUE(As<net::TransferFailure>(closed.error())->end_of_stream) << closed.error().text();
  auto reset = FetchConfig();
  ASSERT_FALSE(reset.ok());
  ASSERT_NE(As<net::TransferFailure>(reset.error()), nullptr) << reset.error().text();
  EXPECT_FALSE(As<net::TransferFailure>(reset.error())->end_of_stream) << reset.error().text();
  EXPECT_TRUE(HasCode(reset.error(), net::kHttpTransport));
  // Both were recorded, and the service goes on answering.
  auto next = FetchConfig();
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(next->status, 200);
  // Two broken answers and one good one make three requests. A client that retried by itself would
  // make the count higher.
  EXPECT_EQ(service().RequestsTo(kConfigEnginePath).size(), 3u);
}

}  // namespace
}  // namespace vx::devservice
