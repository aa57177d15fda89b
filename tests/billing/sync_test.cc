// One quota sync against the development service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "billing_fixture.h"

namespace vx::billing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST_F(BillingServiceTest, SyncReadsTheQuotaAndSendsAFreshSaltEachTime) {
  model().SetQuotaMb(300, 20);
  Client client = MakeClient();
  Result<SyncResult> first = client.SyncContext(Context(), "m-1");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->left_traffic_mb, 300);
  EXPECT_EQ(first->used_traffic_mb, 20);
  EXPECT_EQ(first->machine_id, "m-1");
  ASSERT_TRUE(client.SyncContext(Context(), "m-1").ok());

  auto seen = service().RequestsTo(devservice::kTrafficSyncPath);
  ASSERT_EQ(seen.size(), 2u);
  // The sealed "data" field is the entire form. Machine id, salt and version travel inside it, and
  // no telemetry token header is sent, as this client was given none.
  ASSERT_EQ(seen[0].form.size(), 1u);
  EXPECT_EQ(seen[0].form[0].first, "data");
  EXPECT_EQ(seen[0].Header("X-Engine-Telemetry-Token"), std::nullopt);
  ASSERT_TRUE(seen[0].plaintext.has_value());
  // The pattern fixes the key order as well as the values, and wants the salt as 32 lower-case hex
  // digits.
  EXPECT_THAT(*seen[0].plaintext,
              MatchesRegex(R"(\{"machineId":"m-1","salt":"[0-9a-f]{32}","version":"1\.9\.12"\})"));
  // The result reports the salt that was really sent, so a caller can tie the answer to its
  // request.
  EXPECT_EQ(first->salt, nlohmann::json::parse(*seen[0].plaintext)["salt"]);
  EXPECT_NE(*seen[0].plaintext, seen[1].plaintext.value_or(""));
}

TEST_F(BillingServiceTest, SyncFailuresSayWhereTheAnswerWentWrong) {
  const std::string long_body(500, 'e');
  struct Case {
    const char* name;
    RouteScript script;
    std::string_view code;
    std::string text;
  };
  // Each row breaks a different stage: status, wrapper, decryption, then payload. An error body of
  // 500 characters is cut to 200 and followed by "...". The wrong_type text stops before the byte
  // count, since that depends on the payload the service builds, while "secret text" is known to
  // be 11 bytes. An empty text matches anything, leaving the code to decide.
  const Case cases[] = {
      {"redirect_not_followed",
       {.redirect_to = "/traffic/elsewhere"},
       "sync_http_status",
       "/traffic/sync: http 302: "},
      {"long_error_body",
       {.status = 500, .body = BodyForm::kRaw, .raw_body = long_body},
       "sync_http_status",
       "/traffic/sync: http 500: " + long_body.substr(0, 200) + "..."},
      {"not_json", {.body = BodyForm::kRaw, .raw_body = "<html>"}, "sync_decode_wrapper", ""},
      {"bad_padding",
       {.body = BodyForm::kBadPadding},
       "sync_decrypt",
       "sync: decrypt: billing: invalid padding"},
      {"wrong_type",
       {.set = R"({"left_traffic":"lots"})"},
       "sync_decode_payload",
       "sync: decode payload: json_type (payload_bytes="},
      {"payload_not_json",
       {.payload = "secret text"},
       "sync_decode_payload",
       "sync: decode payload: json_syntax (payload_bytes=11)"},
  };
  Client client = MakeClient();
  for (const Case& c : cases) {
    // The script is set just before the call it is meant for, so one client can go through all the
    // cases.
    service().Script(devservice::kTrafficSyncPath, c.script);
    Result<SyncResult> res = client.SyncContext(Context(), "m-1");
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_TRUE(HasCode(res.error(), c.code)) << c.name << ": " << res.error().text();
    EXPECT_THAT(res.error().text(), HasSubstr(c.text)) << c.name;
  }
  // The redirect must be reported as a plain 302; a request at its target would mean the client
  // had followed it.
  EXPECT_THAT(service().RequestsTo("/traffic/elsewhere"), ::testing::IsEmpty());
}

TEST_F(BillingServiceTest, ASyncErrorNeverQuotesTheDecipheredAnswer) {
  // 1.5 is valid JSON but not an integer, so decoding fails on type after decryption has
  // succeeded. That is when the plaintext is at hand and could leak into the message.
  service().Script(devservice::kTrafficSyncPath,
                   {.payload = R"({"left_traffic":1.5,"secret":"private-words"})"});
  Result<SyncResult> res = MakeClient().SyncContext(Context(), "m-1");
  ASSERT_FALSE(res.ok());
  // The text gives the kind of fault and the payload's length, 45 bytes here, and nothing of its
  // content.
  EXPECT_EQ(res.error().text(), "sync: decode payload: json_type (payload_bytes=45)");
  EXPECT_THAT(res.error().text(), ::testing::Not(HasSubstr("private")));
  EXPECT_TRUE(res.error().cause());  // the parser's own account stays reachable
}

}  // namespace
}  // namespace vx::billing
