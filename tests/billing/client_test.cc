// The client's POST: where it goes, what it carries, what it keeps.
#include "billing/client.h"

#include <gtest/gtest.h>

#include "billing/base_url.h"
#include "billing_fixture.h"
#include "net/http_errors.h"

namespace vx::billing {
namespace {

using namespace std::chrono_literals;

TEST_F(BillingServiceTest, TrailingSlashesGoAndTheFormAndHeadersAreSent) {
  Client client = NewClient(service().base_url() + "//", "1.9.12");
  EXPECT_EQ(client.base_url(), service().base_url());
  service().SetDefault("/echo", ScriptedAnswer::Json(201, "{}"));
  PostResult res = client.PostFormResponseContextWithHeaders(
      Context(), "/echo", {{"b", "2"}, {"a", "x/y"}},
      {{"x-engine-telemetry-token", "t-1"}, {"X-ENGINE-ROLE", "prime"}});
  ASSERT_FALSE(res.error) << res.error.text();
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{}");
  auto seen = service().RequestsTo("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/echo");
  EXPECT_EQ(seen[0].body, "a=x%2Fy&b=2");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].Header("X-Engine-Telemetry-Token"), "t-1");
  EXPECT_EQ(seen[0].Header("X-Engine-Role"), "prime");
  // httplib keeps names as sent: the canonical spelling went on the wire.
  bool canonical = false;
  for (const auto& [name, value] : seen[0].headers) canonical |= name == "X-Engine-Telemetry-Token";
  EXPECT_TRUE(canonical);
}

TEST_F(BillingServiceTest, AnInvalidBaseUrlFailsEveryRequestBeforeSending) {
  Client client = NewClient("http://192.0.2.1:1", "1.9.12");
  ASSERT_TRUE(client.base_error());
  PostResult res = client.PostFormResponseContextWithHeaders(Context(), "/traffic/sync", {});
  EXPECT_TRUE(res.error.SameAs(client.base_error()));
  EXPECT_FALSE(client.SyncContext(Context(), "m-1").ok());
  client.SetToken("t");
  EXPECT_EQ(client.UreportIdempotent(Context(), "m-1", "wifi", "r", 5).error().code(),
            kBaseUrlNotHttps);
  EXPECT_EQ(service().RequestCount(), 0u);
}

TEST_F(BillingServiceTest, AnswersAreReadUpToFourMebibytes) {
  service().SetDefault("/big", ScriptedAnswer::Json(200, std::string(kMaxResponseBytes + 10, 'b')));
  PostResult res = MakeClient().PostFormResponseContextWithHeaders(Context(), "/big", {});
  ASSERT_FALSE(res.error) << res.error.text();
  EXPECT_EQ(res.body.size(), kMaxResponseBytes);
}

TEST_F(BillingServiceTest, TheTimeLimitIsTheClientsOption) {
  service().Enqueue("/slow", ScriptedAnswer::Status(200).WithDelay(10s));
  const auto start = std::chrono::steady_clock::now();
  PostResult res =
      MakeClient({.timeout = 100ms}).PostFormResponseContextWithHeaders(Context(), "/slow", {});
  EXPECT_TRUE(HasCode(res.error, net::kHttpTimeout)) << res.error.text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(kClientTimeout, 20s);
}

TEST(ClientTest, TheTokenIsSharedByCopiesAndTheMissingClientDoesNothing) {
  Client client = NewClient("https://api.example.test", "1.9.12");
  Client copy = client;
  EXPECT_EQ(copy.GetToken(), "");
  client.SetToken("t-2");
  EXPECT_EQ(copy.GetToken(), "t-2");

  Client missing;
  EXPECT_FALSE(missing);
  missing.SetToken("x");
  EXPECT_EQ(missing.GetToken(), "");
  EXPECT_EQ(missing.UreportIdempotent(Context(), "m", "wifi", "r", 1).error().text(),
            "ureport: nil client");
  EXPECT_EQ(missing.SyncContext(Context(), "m").error().text(), "sync: nil client");
}

}  // namespace
}  // namespace vx::billing
