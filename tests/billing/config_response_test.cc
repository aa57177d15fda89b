// Reading one configuration answer and checking its echo, without a
// service.
#include "billing/config_response.h"

#include <gtest/gtest.h>

#include "billing/envelope.h"

namespace vx::billing {
namespace {

const ConfigRequestOptions kRequest{.request_id = "0123456789abcdef0123456789abcdef",
                                    .role = "dataplane"};

// Builds the body the decoder expects: a JSON object whose "data" string is the sealed plaintext.
// Encode returns base64, which has no quote or backslash, so the text can be pasted into the JSON
// without escaping.
std::string Wrapped(std::string_view plaintext) {
  return R"({"data":")" + Encode(plaintext).value() + R"("})";
}

TEST(ConfigResponseTest, DecodesTheWrapperThePayloadAndItsFields) {
  const std::string payload =
      R"({"schema_version":1,"telemetry_token":"tt","config":{"a":1},"other":[1]})";
  // The 503 does not stop decoding: the status is carried into the response as it came, and
  // judging it is left to IsRetryableConfigStatus. Id, role and attempts are copied from the
  // arguments, as the payload holds none of them.
  DecodedConfigAnswer d = DecodeEngineConfigResponse(Wrapped(payload), 503, kRequest, 2);
  ASSERT_TRUE(d.ok()) << d.detail << ": " << d.cause.text();
  EXPECT_EQ(d.response.payload, payload);
  EXPECT_EQ(d.response.telemetry_token, "tt");
  EXPECT_EQ(d.response.status_code, 503);
  EXPECT_EQ(d.response.request_id, kRequest.request_id);
  EXPECT_EQ(d.response.role, "dataplane");
  EXPECT_EQ(d.response.attempts, 2);
  EXPECT_EQ(d.meta.schema_version, 1);
  EXPECT_TRUE(d.meta.has_config);
  EXPECT_FALSE(d.meta.has_code);

  // A JSON null counts as an absent field and not as a wrong type: the flags stay false and
  // schema_version reads as 0.
  DecodedConfigAnswer nulls = DecodeEngineConfigResponse(
      Wrapped(R"({"schema_version":null,"telemetry_token":null,"config":null,"code":null})"), 200,
      kRequest, 1);
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls.meta.has_config);
  EXPECT_FALSE(nulls.meta.has_code);
  EXPECT_EQ(nulls.meta.schema_version, 0);
}

TEST(ConfigResponseTest, EachKindOfBadBodyHasItsDetail) {
  struct Case {
    std::string body;
    const char* detail;
  };
  // The rows follow the order of decoding: wrapper, then decryption, then payload. "AAAA" is good
  // base64 but gives just three bytes, too few for an IV and a block, so it passes the wrapper and
  // fails at decryption. In the payload rows 1.0 is refused although it equals 1, because
  // schema_version must be written as an integer.
  const Case cases[] = {
      {"busy", "response_wrapper_invalid"},
      {"[]", "response_wrapper_invalid"},
      {R"({"data":5})", "response_wrapper_invalid"},
      {R"({"data":""})", "response_wrapper_invalid"},
      {R"({"other":"x"})", "response_wrapper_invalid"},
      {R"({"data":"AAAA"})", "response_decrypt_failed"},
      {Wrapped("not json"), "response_payload_invalid"},
      {Wrapped("[1]"), "response_payload_invalid"},
      {Wrapped(R"({"schema_version":1.0})"), "response_payload_invalid"},
      {Wrapped(R"({"schema_version":"1"})"), "response_payload_invalid"},
      {Wrapped(R"({"telemetry_token":7})"), "response_payload_invalid"},
      {Wrapped(R"({"error":true})"), "response_payload_invalid"},
  };
  for (const Case& c : cases) {
    DecodedConfigAnswer d = DecodeEngineConfigResponse(c.body, 200, kRequest, 1);
    EXPECT_EQ(d.detail, c.detail) << c.body;
    EXPECT_TRUE(d.cause) << c.body;
  }
  // An empty "data" shares its detail with other wrapper faults, so the cause is what tells it
  // apart.
  EXPECT_EQ(DecodeEngineConfigResponse(R"({"data":""})", 200, kRequest, 1).cause.text(),
            "encrypted response missing");
}

TEST(ConfigResponseTest, EchoMustMatchExactlyUnlessARetryableAnswerHasNone) {
  using H = net::HttpHeaders;
  const std::string id = kRequest.request_id;
  struct Case {
    H headers;
    bool retryable;
    std::string_view want;
  };
  // Header names match in any case but values must match exactly. The retryable flag excuses an
  // answer with neither header; once one of them is present, both are required. The id is checked
  // first, so a lone role header reports the id mismatch and a lone id header reports the role.
  const Case cases[] = {
      {H{{"x-engine-request-id", id}, {"X-ENGINE-ROLE", "dataplane"}}, false, ""},
      {H{}, true, ""},
      {H{}, false, "request_id_echo_mismatch"},
      {H{{"X-Engine-Role", "dataplane"}}, true, "request_id_echo_mismatch"},
      {H{{"X-Engine-Request-ID", id}}, true, "request_role_echo_mismatch"},
      {H{{"X-Engine-Request-ID", id}, {"X-Engine-Role", "Dataplane"}}, false,
       "request_role_echo_mismatch"},
      {H{{"X-Engine-Request-ID", "0123456789ABCDEF0123456789ABCDEF"},
         {"X-Engine-Role", "dataplane"}},
       false, "request_id_echo_mismatch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateConfigEcho(c.headers, c.retryable, kRequest), c.want);
  }
}

TEST(ConfigResponseTest, RetryableStatuses) {
  for (int status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(IsRetryableConfigStatus(status));
  // 501 and 505 are in this list, so the check cannot be replaced by a range test for 5xx.
  for (int status : {200, 302, 400, 401, 404, 501, 505})
    EXPECT_FALSE(IsRetryableConfigStatus(status));
}

}  // namespace
}  // namespace vx::billing
