// The configuration fetch against the development service: every answer
// the service (or something in front of it) can give, attempt by attempt,
// with the waits observed through the client's timing functions.
#include <gtest/gtest.h>

#include "base/random_testing.h"
#include "base/time_format.h"
#include "billing/config_error.h"
#include "billing/config_retry.h"
#include "billing_fixture.h"

namespace vx::billing {
namespace {

using namespace std::chrono_literals;

// The fields of a ConfigError that depend on the outcome; attempts, request_id and role are
// checked apart from these. Rows fill it by position, so keep the field order: timed_out and
// temporary are both bools, and swapping them would still compile.
struct Expected {
  std::string phase, domain;
  int status = 0;
  bool timed_out = false;
  bool temporary = false;
  std::string detail;
};

// Both ends are inclusive, so {2s, 2s} demands exactly two seconds.
struct WaitRange {
  SteadyDuration min, max;
};

// Without a usable Retry-After the waits have a base of 150 ms and then 500 ms, plus up to a
// quarter of jitter: 150 * 1.25 = 187.5 and 500 * 1.25 = 625. The jitter is left real here, hence
// ranges rather than exact values.
const WaitRange kAfter1{150ms, 187500us};
const WaitRange kAfter2{500ms, 625ms};

struct FetchCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<RouteScript> scripts;  // one per attempt; later ones answer by default
  std::optional<Expected> error;     // none: success
  int attempts;                      // POSTs made, and the error's attempts
  // One range per wait between attempts, so a run of three attempts has two. A Retry-After of 1
  // gives exactly 1 s, 120 is cut to 2 s, and 0 falls back to the jittered range.
  std::vector<WaitRange> waits;
  int answer_from = 0;  // the attempt whose answer comes back; 0 for none
};

// Adds the fetch and its error check to the service fixture, for both the table and the single
// tests further down.
class ConfigFetchTest : public BillingServiceTest, public ::testing::WithParamInterface<FetchCase> {
 protected:
  // Keeps the options in options_, because ExpectError compares the error's request id and role
  // with them. A test that calls the client directly must set options_ itself before it calls
  // ExpectError.
  ConfigFetch Fetch(Client client, std::string_view role = kConfigRoleDataplane) {
    Result<ConfigRequestOptions> options = NewConfigRequestOptions(role);
    // ASSERT_TRUE can't be used here, as it returns without a value and this function returns one.
    EXPECT_TRUE(options.ok());
    options_ = *options;
    return client.FetchEngineConfigContextWithOptions(ctx_, devservice::kConfigEnginePath, "m-1",
                                                      options_);
  }

  // A failed ASSERT leaves only this function; the calling test goes on with its own checks.
  void ExpectError(const ConfigFetch& got, const Expected& want, int attempts) {
    ASSERT_TRUE(got.error);
    const ConfigError* e = AsConfigError(got.error);
    ASSERT_NE(e, nullptr) << got.error.text();
    EXPECT_EQ(e->phase, want.phase) << got.error.text();
    EXPECT_EQ(e->domain, want.domain) << got.error.text();
    EXPECT_EQ(e->status, want.status) << got.error.text();
    EXPECT_EQ(e->timed_out, want.timed_out) << got.error.text();
    EXPECT_EQ(e->temporary, want.temporary) << got.error.text();
    EXPECT_EQ(e->safe_detail, want.detail) << got.error.text();
    EXPECT_EQ(e->attempts, attempts) << got.error.text();
    // An error names the request it belongs to even when nothing was sent, so these two hold for
    // every phase.
    EXPECT_EQ(e->request_id, options_.request_id);
    EXPECT_EQ(e->role, options_.role);
  }

  // Replaced by the tests that cancel the call or give it a deadline.
  Context ctx_;
  ConfigRequestOptions options_;
};

// Queues the row's scripts, runs one fetch, and then checks the error, the number of POSTs, the
// answer handed back and the waits. Once the scripts run out the service answers well, so {503}
// alone means failure and then success.
TEST_P(ConfigFetchTest, Outcome) {
  const FetchCase& tc = GetParam();
  for (const RouteScript& script : tc.scripts)
    service().Script(devservice::kConfigEnginePath, script);
  ConfigFetch got = Fetch(MakeClient());

  if (tc.error) {
    ExpectError(got, *tc.error, tc.attempts);
  } else {
    EXPECT_FALSE(got.error) << got.error.text();
  }
  EXPECT_EQ(service().RequestsTo(devservice::kConfigEnginePath).size(),
            static_cast<size_t>(tc.attempts));
  // An answer may come back along with an error, so this is checked apart from it. In
  // token_then_reset the error reports attempt 2, while the response is the one from attempt 1.
  if (tc.answer_from == 0) {
    EXPECT_EQ(got.response, std::nullopt);
  } else {
    ASSERT_TRUE(got.response.has_value());
    EXPECT_EQ(got.response->attempts, tc.answer_from);
    EXPECT_EQ(got.response->request_id, options_.request_id);
    EXPECT_EQ(got.response->role, "dataplane");
  }
  const std::vector<SteadyDuration> waits = waits_.waits();
  // Must stop on a mismatch, since the loop below indexes tc.waits by the position of the recorded
  // wait.
  ASSERT_EQ(waits.size(), tc.waits.size());
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(waits[i], tc.waits[i].min) << i << ": " << Ms(waits[i]).count() << " ms";
    EXPECT_LE(waits[i], tc.waits[i].max) << i << ": " << Ms(waits[i]).count() << " ms";
  }
}

// The error stays temporary after the last attempt: the flag tells the kind of failure, not
// whether attempts are left.
const Expected kHttp503{"invoke", "network", 503, false, true, "http_status"};

// Rows differ from a good answer only in the fields they set. A 502 with neither echo header is
// retried, but one echoing only the role fails verification at once. A 503 is retried only if its
// body can be read and its schema is supported. A closed connection is temporary and a reset one
// is not. When a later attempt brings no readable answer, the earlier one is kept:
// token_then_closed_twice fails on attempt 3 and returns the answer of attempt 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConfigFetchTest,
    ::testing::Values(
        FetchCase{"first_answer_good", {}, std::nullopt, 1, {}, 1},
        FetchCase{"503_then_good", {{.status = 503}}, std::nullopt, 2, {kAfter1}, 2},
        FetchCase{"503_three_times",
                  {{.status = 503}, {.status = 503}, {.status = 503}},
                  kHttp503,
                  3,
                  {kAfter1, kAfter2},
                  3},
        FetchCase{"429_then_good", {{.status = 429}}, std::nullopt, 2, {kAfter1}, 2},
        FetchCase{"408_three_times",
                  {{.status = 408}, {.status = 408}, {.status = 408}},
                  Expected{"invoke", "network", 408, true, true, "http_status"},
                  3,
                  {kAfter1, kAfter2},
                  3},
        FetchCase{"503_not_an_envelope",
                  {{.status = 503, .body = BodyForm::kRaw, .raw_body = "busy"}},
                  Expected{"verify", "internal", 503, false, false, "response_wrapper_invalid"},
                  1,
                  {},
                  0},
        FetchCase{"502_without_echo_then_good",
                  {{.status = 502, .echo = EchoHeaders::kNone}},
                  std::nullopt,
                  2,
                  {kAfter1},
                  2},
        FetchCase{"502_with_only_a_role_echo",
                  {{.status = 502, .echo = EchoHeaders::kRoleOnly}},
                  Expected{"verify", "internal", 502, false, false, "request_id_echo_mismatch"},
                  1,
                  {},
                  1},
        FetchCase{"200_without_echo",
                  {{.echo = EchoHeaders::kNone}},
                  Expected{"verify", "internal", 200, false, false, "request_id_echo_mismatch"},
                  1,
                  {},
                  1},
        FetchCase{"200_with_role_in_another_case",
                  {{.echo_role = "Dataplane"}},
                  Expected{"verify", "internal", 200, false, false, "request_role_echo_mismatch"},
                  1,
                  {},
                  1},
        FetchCase{
            "retry_after_1", {{.status = 503, .retry_after = "1"}}, std::nullopt, 2, {{1s, 1s}}, 2},
        FetchCase{"retry_after_120",
                  {{.status = 503, .retry_after = "120"}},
                  std::nullopt,
                  2,
                  {{2s, 2s}},
                  2},
        FetchCase{
            "retry_after_0", {{.status = 503, .retry_after = "0"}}, std::nullopt, 2, {kAfter1}, 2},
        FetchCase{"404_with_an_envelope",
                  {{.status = 404}},
                  Expected{"invoke", "network", 404, false, false, "http_status"},
                  1,
                  {},
                  1},
        FetchCase{"redirect_not_followed",
                  {{.redirect_to = "/config/moved"}},
                  Expected{"invoke", "network", 302, false, false, "http_status"},
                  1,
                  {},
                  1},
        FetchCase{"code_0",
                  {{.set = R"({"code":0})"}},
                  Expected{"verify", "internal", 200, false, false, "application_error"},
                  1,
                  {},
                  1},
        FetchCase{"error_text",
                  {{.set = R"({"error":"suspended"})"}},
                  Expected{"verify", "internal", 200, false, false, "application_error"},
                  1,
                  {},
                  1},
        FetchCase{"config_null",
                  {{.set = R"({"config":null})"}},
                  Expected{"verify", "internal", 200, false, false, "config_missing"},
                  1,
                  {},
                  1},
        FetchCase{"config_absent",
                  {{.remove = {"config"}}},
                  Expected{"verify", "internal", 200, false, false, "config_missing"},
                  1,
                  {},
                  1},
        FetchCase{"schema_2",
                  {{.set = R"({"schema_version":2})"}},
                  Expected{"verify", "internal", 200, false, false, "schema_unsupported"},
                  1,
                  {},
                  1},
        FetchCase{"503_with_schema_2_is_not_retried",
                  {{.status = 503, .set = R"({"schema_version":2})"}},
                  Expected{"verify", "internal", 503, false, false, "schema_unsupported"},
                  1,
                  {},
                  1},
        FetchCase{"no_token",
                  {{.remove = {"telemetry_token"}}},
                  Expected{"verify", "internal", 200, false, false, "telemetry_credential_missing"},
                  1,
                  {},
                  1},
        FetchCase{"bad_padding",
                  {{.body = BodyForm::kBadPadding}},
                  Expected{"verify", "internal", 200, false, false, "response_decrypt_failed"},
                  1,
                  {},
                  0},
        FetchCase{"payload_not_an_object",
                  {{.payload = "[1]"}},
                  Expected{"verify", "internal", 200, false, false, "response_payload_invalid"},
                  1,
                  {},
                  0},
        FetchCase{"over_4_mib",
                  {{.body = BodyForm::kOversized}},
                  Expected{"verify", "internal", 200, false, false, "response_wrapper_invalid"},
                  1,
                  {},
                  0},
        FetchCase{"token_then_reset",
                  {{.status = 503}, {.end = ConnectionEnd::kReset}},
                  Expected{"invoke", "network", 0, false, false, "transport_failure"},
                  2,
                  {kAfter1},
                  1},
        FetchCase{
            "closed_then_good", {{.end = ConnectionEnd::kClose}}, std::nullopt, 2, {kAfter1}, 2},
        FetchCase{"closed_three_times",
                  {{.end = ConnectionEnd::kClose},
                   {.end = ConnectionEnd::kClose},
                   {.end = ConnectionEnd::kClose}},
                  Expected{"invoke", "network", 0, false, true, "transport_temporary"},
                  3,
                  {kAfter1, kAfter2},
                  0},
        FetchCase{"token_then_closed_twice",
                  {{.status = 503}, {.end = ConnectionEnd::kClose}, {.end = ConnectionEnd::kClose}},
                  Expected{"invoke", "network", 0, false, true, "transport_temporary"},
                  3,
                  {kAfter1, kAfter2},
                  1},
        FetchCase{"echo_mismatch_after_a_token",
                  {{.status = 503}, {.echo_request_id = "f00"}},
                  Expected{"verify", "internal", 200, false, false, "request_id_echo_mismatch"},
                  2,
                  {kAfter1},
                  2},
        FetchCase{"no_envelope_after_a_token",
                  {{.status = 503}, {.status = 502, .body = BodyForm::kRaw, .raw_body = "busy"}},
                  Expected{"verify", "internal", 502, false, false, "response_wrapper_invalid"},
                  2,
                  {kAfter1},
                  1},
        FetchCase{"tokenless_503_then_tokenless_200",
                  {{.status = 503, .remove = {"telemetry_token"}}, {.remove = {"telemetry_token"}}},
                  Expected{"verify", "internal", 200, false, false, "telemetry_credential_missing"},
                  2,
                  {kAfter1},
                  2}),
    [](const auto& p) { return std::string(p.param.name); });

// A suite of its own, because gtest does not allow TEST_F and TEST_P in the same one. GetParam()
// must not be called in these tests, as they have no parameter.
class ConfigFetchRunTest : public ConfigFetchTest {};

TEST_F(ConfigFetchRunTest, EveryAttemptSendsTheSameBodyAndIdentity) {
  // Two scripted failures and then the default answer make three attempts, the most a fetch makes
  // in these tests.
  service().Script(devservice::kConfigEnginePath, {.status = 503});
  service().Script(devservice::kConfigEnginePath, {.status = 503});
  ConfigFetch got = Fetch(MakeClient(), kConfigRolePrime);
  ASSERT_FALSE(got.error) << got.error.text();
  auto seen = service().RequestsTo(devservice::kConfigEnginePath);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    // Encryption draws on random bytes, so equal bodies show that the request was encrypted once
    // and then sent again unchanged.
    EXPECT_EQ(request.body, seen[0].body);
    EXPECT_EQ(request.Header("X-Engine-Request-ID"), options_.request_id);
    EXPECT_EQ(request.Header("X-Engine-Role"), "prime");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
  ASSERT_TRUE(seen[0].plaintext.has_value());
  EXPECT_NE(seen[0].plaintext->find(R"("version":"1.9.12")"), std::string::npos);
  ASSERT_TRUE(got.response.has_value());
  EXPECT_EQ(got.response->attempts, 3);
  // The 503 answers carry tokens as well, so the last one issued shows that the final answer
  // replaced the earlier ones.
  EXPECT_EQ(got.response->telemetry_token, model().IssuedTokens().back());
  EXPECT_EQ(got.response->role, "prime");
  // A find result of 0 means the payload starts with this text, not merely that it contains it.
  EXPECT_EQ(got.response->payload.find(R"({"schema_version":1,)"), 0u);
}

TEST_F(ConfigFetchRunTest, AnHttpDateAheadOrPastSetsTheWaitByTheClientsClock) {
  // The client's clock is fixed here, so the waits don't depend on the day the test runs. A date
  // 10 s ahead is cut to the 2 s limit, and one a minute in the past counts as no hint and gives
  // the jittered first wait.
  const auto now = ParseRfc3339("2026-12-15T10:00:00Z").value();
  for (const auto& [date, want] :
       std::vector<std::pair<std::string, WaitRange>>{{"Tue, 15 Dec 2026 10:00:10 GMT", {2s, 2s}},
                                                      {"Tue, 15 Dec 2026 09:59:00 GMT", kAfter1}}) {
    service().Script(devservice::kConfigEnginePath, {.status = 503, .retry_after = date});
    // A recorder for each pass, since the fixture's own would still hold the wait of the pass
    // before.
    RecordedWaits waits;
    ConfigFetch got =
        Fetch(MakeClient({.config_retry_wait = waits.Seam(), .config_now = [now] { return now; }}));
    ASSERT_FALSE(got.error) << got.error.text();
    ASSERT_EQ(waits.waits().size(), 1u);
    EXPECT_GE(waits.waits()[0], want.min) << date;
    EXPECT_LE(waits.waits()[0], want.max) << date;
  }
}

TEST_F(ConfigFetchRunTest, ACancelledWaitEndsTheFetchKeepingTheToken) {
  service().Script(devservice::kConfigEnginePath, {.status = 503});
  // The wait function below refers to the canceller in this pair, so the pair has to outlive the
  // fetch.
  auto canceller = WithCancel(Context());
  ctx_ = canceller.first;
  const Canceller& cancel = canceller.second;
  // Cancels first and then runs the real wait on the ended context, so the error is the one that
  // wait gives. RecordedWaits holds its mutex during this call, so calling waits() or AnswerWith()
  // from here would deadlock.
  waits_.AnswerWith([&cancel](const Context& c, SteadyDuration d) {
    cancel();
    return WaitForConfigRetry(c, d);
  });
  ConfigFetch got = Fetch(MakeClient());
  // The status is 0 although a 503 came in, because the error describes the wait and not the
  // answer before it. Attempts stays 1, as the second was never started.
  ExpectError(got, {"wait", "internal", 0, false, false, "retry_wait_canceled"}, 1);
  // The cancellation can still be found beneath the ConfigError, so callers can test for it
  // without reading the detail text.
  EXPECT_TRUE(Is(got.error, ContextCanceled()));
  ASSERT_TRUE(got.response.has_value());
  EXPECT_FALSE(got.response->telemetry_token.empty());
  EXPECT_EQ(service().RequestsTo(devservice::kConfigEnginePath).size(), 1u);
}

TEST_F(ConfigFetchRunTest, AWaitPastTheDeadlineSaysSo) {
  service().Script(devservice::kConfigEnginePath, {.end = ConnectionEnd::kClose});
  // Returns the deadline error directly; the context itself has no deadline. This checks only how
  // a wait's error is reported: domain timeout, timed_out set, and not temporary.
  waits_.AnswerWith([](const Context&, SteadyDuration) { return DeadlineExceeded(); });
  ConfigFetch got = Fetch(MakeClient());
  ExpectError(got, {"wait", "timeout", 0, true, false, "retry_wait_deadline_exceeded"}, 1);
  // The connection closed before any answer came, so unlike the cancelled wait above there is
  // nothing to hand back.
  EXPECT_EQ(got.response, std::nullopt);
}

TEST_F(ConfigFetchRunTest, TheCallersContextEndsTheFetchAtOnce) {
  auto [canceled, cancel] = WithCancel(Context());
  cancel();
  ctx_ = canceled;
  // An attempt counts from its start, so this reports 1 even though the service saw no request.
  ExpectError(Fetch(MakeClient()), {"invoke", "internal", 0, false, false, "request_canceled"}, 1);
  EXPECT_EQ(service().RequestCount(), 0u);

  service().Script(devservice::kConfigEnginePath, {.delay = 30s});
  // The context ends after 200 ms, well before both the service's 30 s delay and the client's
  // default limit of 20 s, so only the caller's deadline can end the call.
  auto [short_lived, stop] = WithTimeout(Context(), 200ms);
  ctx_ = short_lived;
  ExpectError(Fetch(MakeClient()),
              {"invoke", "timeout", 0, true, false, "request_deadline_exceeded"}, 1);
  // Covers both halves: once the caller's context has ended, no retry wait is asked for.
  EXPECT_TRUE(waits_.waits().empty());
}

TEST_F(ConfigFetchRunTest, TheClientsOwnLimitIsATemporaryTimeout) {
  // All three attempts need the delay, or the next one would get the default good answer and the
  // fetch would succeed.
  for (int i = 0; i < 3; ++i) service().Script(devservice::kConfigEnginePath, {.delay = 30s});
  ConfigFetch got = Fetch(MakeClient({.timeout = 200ms}));
  // Also a timeout, but the limit here is the client's own for a single request, not the caller's
  // for the whole call. It is therefore temporary and retried: three attempts with two waits
  // between them.
  ExpectError(got, {"invoke", "timeout", 0, true, true, "transport_timeout"}, 3);
  EXPECT_EQ(waits_.waits().size(), 2u);
}

TEST_F(ConfigFetchRunTest, NothingIsSentForABadRequest) {
  // The right length and all hex digits, but in upper case, which is refused rather than
  // converted.
  ConfigRequestOptions upper{.request_id = "0123456789ABCDEF0123456789ABCDEF", .role = "dataplane"};
  // ExpectError compares against options_, so this also checks that the error carries the refused
  // id unchanged.
  options_ = upper;
  ConfigFetch got = MakeClient().FetchEngineConfigContextWithOptions(
      Context(), devservice::kConfigEnginePath, "m-1", upper);
  ExpectError(got, {"prepare", "internal", 0, false, false, "invalid_request_options"}, 0);

  options_ = NewConfigRequestOptions(kConfigRoleDataplane).value();
  Client bad_url = NewClient("http://192.0.2.1", "1.9.12");
  got = bad_url.FetchEngineConfigContextWithOptions(Context(), "/config/engine", "m-1", options_);
  ExpectError(got, {"prepare", "internal", 0, false, false, "invalid_base_url"}, 0);
  // The client's stored error itself is the cause, not a new one with the same text.
  EXPECT_TRUE(got.error.cause().SameAs(bad_url.base_error()));

  // A default-constructed client fails in the prepare phase too, and its error still has the
  // request id and role.
  got = Client().FetchEngineConfigContextWithOptions(Context(), "/config/engine", "m-1", options_);
  ExpectError(got, {"prepare", "internal", 0, false, false, "nil_client"}, 0);

  {
    // The block limits the failing random source to this one fetch. The options were made earlier,
    // so the failure falls on the encryption of the request.
    vx::testing::ScopedRandomFailure no_random;
    got = MakeClient().FetchEngineConfigContextWithOptions(Context(), "/config/engine", "m-1",
                                                           options_);
  }
  ExpectError(got, {"prepare", "internal", 0, false, false, "request_encrypt_failed"}, 0);
  // Counts over the whole test, so it covers all the refusals above.
  EXPECT_EQ(service().RequestCount(), 0u);
}

// Uses no fixture, because BillingServiceTest starts its service without TLS options. A
// certificate failure is permanent: a single attempt, no wait, and temporary left unset.
TEST(ConfigFetchTlsTest, AnUntrustedCertificateIsNotRetried) {
  for (auto tls :
       {devservice::ServiceTls::kUnknownAuthority, devservice::ServiceTls::kWrongHostName}) {
    auto service = devservice::Service::Start({.tls = tls});
    ASSERT_TRUE(service.ok()) << service.error().text();
    RecordedWaits waits;
    // The client is given the service's CA in both cases, so having that CA must not be enough to
    // accept either certificate.
    Client client =
        NewClient((*service)->base_url(), "1.9.12",
                  {.extra_ca_pem = (*service)->ca_pem(), .config_retry_wait = waits.Seam()});
    ConfigRequestOptions options = NewConfigRequestOptions(kConfigRoleDataplane).value();
    ConfigFetch got =
        client.FetchEngineConfigContextWithOptions(Context(), "/config/engine", "m-1", options);
    const ConfigError* e = AsConfigError(got.error);
    ASSERT_NE(e, nullptr) << got.error.text();
    EXPECT_EQ(e->phase, "invoke");
    EXPECT_EQ(e->domain, "network");
    EXPECT_EQ(e->safe_detail, "tls_certificate_invalid");
    EXPECT_FALSE(e->temporary);
    EXPECT_EQ(e->attempts, 1);
    EXPECT_TRUE(waits.waits().empty());
  }
}

// The same setup with a good certificate succeeds, which ties the failures above to the
// certificate and not to the way the client is built.
TEST(ConfigFetchTlsTest, ATrustedServiceAnswersOverHttps) {
  auto service = devservice::Service::Start({.tls = devservice::ServiceTls::kTrusted});
  ASSERT_TRUE(service.ok()) << service.error().text();
  Client client =
      NewClient((*service)->base_url(), "1.9.12", {.extra_ca_pem = (*service)->ca_pem()});
  ConfigRequestOptions options = NewConfigRequestOptions(kConfigRolePrime).value();
  ConfigFetch got =
      client.FetchEngineConfigContextWithOptions(Context(), "/config/engine", "m-1", options);
  EXPECT_FALSE(got.error) << got.error.text();
  ASSERT_TRUE(got.response.has_value());
  EXPECT_EQ(got.response->status_code, 200);
}

}  // namespace
}  // namespace vx::billing
