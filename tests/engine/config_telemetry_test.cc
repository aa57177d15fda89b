// How a configuration request is told in telemetry and on the console:
// the attempts, both forms of the failure and success fields, the line.
#include "engine/config_telemetry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "billing/config_error.h"
#include "engine_fixture.h"

namespace vx::engine {
namespace {

using nlohmann::json;

// Feeds hand-built outcomes of a configuration request to the functions that describe it, without
// an engine or a service. ConfigFailure and Answer make the two possible inputs, and an empty
// Error stands for success. The attempt count, the telemetry fields and the console line are each
// derived from that pair, and when both an answer and an error are present the error decides.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// A status of 0 stands for a request that got no HTTP answer, and selects the timeout domain and
// detail. The timed_out flag is set apart from that, so ConfigFailure(0, 0) has the timeout domain
// with timed_out false.
Error ConfigFailure(int status, int attempts, bool timed_out = false) {
  return billing::MakeConfigError({.phase = "invoke",
                                   .domain = status ? "network" : "timeout",
                                   .status = status,
                                   .timed_out = timed_out,
                                   .temporary = true,
                                   .safe_detail = status ? "http_status" : "transport_timeout",
                                   .request_id = kId,
                                   .role = "dataplane",
                                   .attempts = attempts});
}

// The payload matters only where its length is reported; the other cases take the short default.
billing::EngineConfigResponse Answer(int attempts, std::string payload = "{\"a\":1}") {
  return {.payload = std::move(payload), .telemetry_token = "t", .attempts = attempts};
}

// The answer may be absent, and a default Error means that the request succeeded.
struct AttemptsCase {
  const char* name;
  ConfigAnswer answer;
  Error err;
  int attempts;
};

class ConfigRequestAttemptsTest : public ::testing::TestWithParam<AttemptsCase> {};

TEST_P(ConfigRequestAttemptsTest, Counts) {
  EXPECT_EQ(ConfigRequestAttempts(GetParam().answer, GetParam().err), GetParam().attempts);
}

// The first count above zero wins: the error's, then the answer's, and otherwise 1. A failure with
// 0 attempts beside an answer with 2 gives 2; an answer with 0 and no error gives 1. A request is
// thus never told as having taken no attempts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRequestAttemptsTest,
    ::testing::Values(AttemptsCase{"FailureWithAttempts", Answer(1), ConfigFailure(503, 3), 3},
                      AttemptsCase{"FailureBeforeSending", std::nullopt, ConfigFailure(0, 0), 1},
                      AttemptsCase{"FailureBeforeSendingWithAnswer", Answer(2), ConfigFailure(0, 0),
                                   2},
                      AttemptsCase{"PlainErrorNoAnswer", std::nullopt, MakeError("x"), 1},
                      AttemptsCase{"Answer", Answer(2), Error(), 2},
                      AttemptsCase{"AnswerWithoutAttempts", Answer(0), Error(), 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConfigFailureExtraTest, WithoutTheSecondFormCarriesOnlyAttempts) {
  // The identifier, role and elapsed time are passed in but left out of this form.
  EXPECT_EQ(
      ConfigFailureExtra(kId, "dataplane", std::nullopt, ConfigFailure(503, 3), 1500ms, false),
      (json{{"attempts", 3}}));
}

TEST(ConfigFailureExtraTest, TheSecondFormDescribesTheOperationWithItsStatus) {
  // The HTTP status 503 becomes native_code. The 1500 ms are reported as given and not divided by
  // the 3 attempts.
  EXPECT_EQ(ConfigFailureExtra(kId, "dataplane", std::nullopt, ConfigFailure(503, 3), 1500ms, true),
            (json{{"diag_schema", "windows_hotspot_v2"},
                  {"capture_phase", "start_failed"},
                  {"attempts", 3},
                  {"operation",
                   {{"request_id", kId},
                    {"request_role", "dataplane"},
                    {"backend", "none"},
                    {"name", "config_fetch"},
                    {"phase", "invoke"},
                    {"error_domain", "network"},
                    {"timed_out", false},
                    {"attempt_elapsed_ms", 1500},
                    {"native_code", 503}}}}));
}

TEST(ConfigFailureExtraTest, TheSecondFormWithoutAStatusHasNoNativeCode) {
  json extra =
      ConfigFailureExtra(kId, "prime", std::nullopt, ConfigFailure(0, 1, true), 20ms, true);
  // Without a status the key is absent rather than 0, so a reader must not expect it on every
  // failure.
  EXPECT_FALSE(extra["operation"].contains("native_code"));
  EXPECT_EQ(extra["operation"]["timed_out"], true);
  EXPECT_EQ(extra["operation"]["error_domain"], "timeout");
  EXPECT_EQ(extra["operation"]["request_role"], "prime");
}

TEST(ConfigFailureExtraTest, APlainErrorReadsAsAnInternalInvokeFailure) {
  // MakeError carries none of the billing fields, so phase, domain and timed_out fall back to the
  // values checked below.
  json extra = ConfigFailureExtra(kId, "dataplane", std::nullopt, MakeError("x"), 0ms, true);
  EXPECT_EQ(extra["operation"]["phase"], "invoke");
  EXPECT_EQ(extra["operation"]["error_domain"], "internal");
  EXPECT_EQ(extra["operation"]["timed_out"], false);
}

TEST(ConfigSuccessExtraTest, BothForms) {
  // 321 spaces are no JSON document, yet the call reports them: config_bytes is the plain length
  // of the payload.
  EXPECT_EQ(ConfigSuccessExtra(kId, "dataplane", Answer(2, std::string(321, ' ')), 40ms, false),
            (json{{"schema_version", 0}, {"config_bytes", 321}, {"attempts", 2}}));
  // On success the second form leaves out config_bytes and schema_version, and its operation has
  // the phase "complete", the domain "none" and no native_code.
  EXPECT_EQ(ConfigSuccessExtra(kId, "dataplane", Answer(1), 40ms, true),
            (json{{"diag_schema", "windows_hotspot_v2"},
                  {"capture_phase", "pre_start"},
                  {"attempts", 1},
                  {"operation",
                   {{"request_id", kId},
                    {"request_role", "dataplane"},
                    {"backend", "none"},
                    {"name", "config_fetch"},
                    {"phase", "complete"},
                    {"error_domain", "none"},
                    {"timed_out", false},
                    {"attempt_elapsed_ms", 40}}}}));
}

TEST(LogConfigRequestOutcomeTest, WritesTheFailuresFieldsOrTheSuccess) {
  ConsoleCapture console;
  // Both an answer and an error are given. The line takes attempts=3 from the error, not the
  // answer's 1, and reports the failure.
  LogConfigRequestOutcome(console.Sink(), kId, "dataplane", Answer(1), ConfigFailure(503, 3),
                          1234ms);
  LogConfigRequestOutcome(console.Sink(), kId, "prime", Answer(2), Error(), 56ms);
  // The whole list is compared, so each call writes exactly one line, ended by a newline, and the
  // success line carries none of the failure's fields.
  EXPECT_EQ(console.Lines(),
            (std::vector<std::string>{
                std::string("[engine] config request role=dataplane request_id=") + kId +
                    " attempts=3 phase=invoke domain=network status=503 timed_out=false "
                    "temporary=true detail=http_status elapsed_ms=1234\n",
                std::string("[engine] config request role=prime request_id=") + kId +
                    " attempts=2 result=ok elapsed_ms=56\n"}));
}

}  // namespace
}  // namespace vx::engine
