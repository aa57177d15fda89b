// The client's POST: where it goes, what it carries, what it keeps.
#include "billing/client.h"

#include <gtest/gtest.h>

#include "base/strcat.h"
#include "billing/base_url.h"
#include "billing/config_error.h"
#include "billing_fixture.h"
#include "net/http_errors.h"
#include "support/loopback_services.h"

namespace vx::billing {
namespace {

using namespace std::chrono_literals;

TEST_F(BillingServiceTest, TrailingSlashesGoAndTheFormAndHeadersAreSent) {
  // Both added slashes must go, or joining "/echo" to the base would give a target other than
  // "/echo".
  Client client = NewClient(service().base_url() + "//", "1.9.12");
  EXPECT_EQ(client.base_url(), service().base_url());
  service().SetDefault("/echo", ScriptedAnswer::Json(201, "{}"));
  // The fields are given as b then a, and the header names in lower and upper case, so that the
  // order and spelling checked below must come from the client.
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
  // Fields are sent sorted by name and percent-encoded: b=2 and a=x/y become a=x%2Fy&b=2.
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
  // NewClient does not fail on plain HTTP to a host that isn't loopback; the client keeps the
  // error and returns it from each call.
  Client client = NewClient("http://192.0.2.1:1", "1.9.12");
  ASSERT_TRUE(client.base_error());
  PostResult res = client.PostFormResponseContextWithHeaders(Context(), "/traffic/sync", {});
  EXPECT_TRUE(res.error.SameAs(client.base_error()));
  EXPECT_FALSE(client.SyncContext(Context(), "m-1").ok());
  // With a token set, the report still fails with the base URL's code.
  client.SetToken("t");
  EXPECT_EQ(client.UreportIdempotent(Context(), "m-1", "wifi", "r", 5).error().code(),
            kBaseUrlNotHttps);
  EXPECT_EQ(service().RequestCount(), 0u);
}

// A second host on another loopback address stands for the machine a
// hostile path would reach: it must see no connection at all.
TEST_F(BillingServiceTest, APathThatCouldNameAnotherHostIsRefusedBeforeSending) {
  vx::testing::TcpEcho other("127.0.0.2");
  // Without a port to connect to, the zero connections expected at the end would prove nothing.
  ASSERT_NE(other.port(), 0);
  const std::string there = StrCat("127.0.0.2:", other.port());
  service().SetDefault("/config/engine", ScriptedAnswer::Json(200, "{}"));
  Client client = MakeClient({.timeout = 2s});
  struct Case {
    std::string path;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"/config/engine", true},
      {"@" + there + "/config/engine", false},
      {"//" + there + "/config/engine", false},
      {"/config/engine?x=@" + there, false},
      {"/config/engine#@" + there, false},
      {"\\" + there + "/config/engine", false},
      {"/config/engine\x01", false},
      {"/config/ engine", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Taken anew for each case, because the accepted first row has already raised the count.
    const std::size_t before = service().RequestCount();
    PostResult res = client.PostFormResponseContextWithHeaders(Context(), c.path, {});
    if (c.sent) {
      EXPECT_FALSE(res.error) << res.error.text();
      EXPECT_EQ(service().RequestsTo(c.path).size(), 1u);
    } else {
      EXPECT_EQ(res.error.code(), kRequestPathInvalid) << res.error.text();
      EXPECT_EQ(service().RequestCount(), before);
    }
  }
  // The configuration fetch refuses it before its first attempt.
  Result<ConfigRequestOptions> options = NewConfigRequestOptions(kConfigRoleDataplane);
  ASSERT_TRUE(options.ok());
  ConfigFetch fetched = client.FetchEngineConfigContextWithOptions(
      Context(), "@" + there + "/config/engine", "m-1", *options);
  // A refused path reaches the caller of the fetch as a ConfigError from the prepare phase with 0
  // attempts, where the plain POST gives kRequestPathInvalid.
  const ConfigError* e = AsConfigError(fetched.error);
  ASSERT_NE(e, nullptr) << fetched.error.text();
  EXPECT_EQ(e->phase, kConfigPhasePrepare);
  EXPECT_EQ(e->safe_detail, "invalid_request_path");
  EXPECT_EQ(e->attempts, 0);
  // Still the one request of the first row: neither the refused paths nor the fetch added another.
  EXPECT_EQ(service().RequestsTo("/config/engine").size(), 1u);
  EXPECT_EQ(other.accepted(), 0);
}

TEST_F(BillingServiceTest, AnswersAreReadUpToFourMebibytes) {
  // Ten bytes over the limit: the POST returns the first kMaxResponseBytes without an error, so a
  // caller can't tell a cut body from a whole one by the error alone.
  service().SetDefault("/big", ScriptedAnswer::Json(200, std::string(kMaxResponseBytes + 10, 'b')));
  PostResult res = MakeClient().PostFormResponseContextWithHeaders(Context(), "/big", {});
  ASSERT_FALSE(res.error) << res.error.text();
  EXPECT_EQ(res.body.size(), kMaxResponseBytes);
}

TEST_F(BillingServiceTest, TheTimeLimitIsTheClientsOption) {
  // The answer comes after 10 s, the client gives up after 100 ms, and the check allows 5 s. That
  // leaves room for a slow machine while still proving that the client did not wait for the
  // answer.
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
  // Copied before the token is set, so the copy can see "t-2" only through state that both share.
  Client copy = client;
  EXPECT_EQ(copy.GetToken(), "");
  client.SetToken("t-2");
  EXPECT_EQ(copy.GetToken(), "t-2");

  // A default-constructed client tests false. Setting its token is a no-op, and its calls return
  // an error that names the call instead of crashing.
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
