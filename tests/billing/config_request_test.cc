// The identity of one configuration fetch, and how its failure reads.
#include "billing/config_request.h"

#include <gtest/gtest.h>

#include "base/random_testing.h"
#include "billing/config_error.h"

namespace vx::billing {
namespace {

// Two calls for the same role must both be Valid() yet carry different ids, so the id has to be
// drawn per call and cannot be derived from the role. Roles are compared exactly: a capital
// letter, a trailing space or an empty string is enough to be refused.
TEST(ConfigRequestTest, NewOptionsForEachRoleAndNoOther) {
  for (std::string_view role : {kConfigRolePrime, kConfigRoleDataplane}) {
    Result<ConfigRequestOptions> a = NewConfigRequestOptions(role);
    Result<ConfigRequestOptions> b = NewConfigRequestOptions(role);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(a->Valid());
    EXPECT_EQ(a->role, role);
    EXPECT_NE(a->request_id, b->request_id);
  }
  for (const char* role : {"Dataplane", "", "prime ", "other"}) {
    Result<ConfigRequestOptions> r = NewConfigRequestOptions(role);
    ASSERT_FALSE(r.ok()) << role;
    EXPECT_EQ(r.error().text(), "config request role invalid");
  }
  // While this object lives random draws fail, so even a known role gets an error instead of
  // options with a blank or repeated id.
  vx::testing::ScopedRandomFailure no_random;
  Result<ConfigRequestOptions> r = NewConfigRequestOptions(kConfigRolePrime);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "config request id unavailable");
}

TEST(ConfigRequestTest, ValidNeedsLowerCaseHexOfThirtyTwoAndAKnownRole) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string id, role;
    bool valid;
  };
  // Each bad row spoils one half of a good pair: upper-case digits, 31 characters, 33 characters,
  // a first character outside hex, then a role in the wrong case and an empty one.
  const Case cases[] = {
      {id, "prime", true},
      {id, "dataplane", true},
      {"0123456789ABCDEF0123456789ABCDEF", "prime", false},
      {id.substr(1), "prime", false},
      {id + "0", "prime", false},
      {"g123456789abcdef0123456789abcdef", "prime", false},
      {id, "Prime", false},
      {id, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((ConfigRequestOptions{.request_id = c.id, .role = c.role}.Valid()), c.valid)
        << c.id << " " << c.role;
  }
}

TEST(ConfigErrorTest, TextNamesPhaseDomainDetailAndStatus) {
  EXPECT_EQ((ConfigError{
                .phase = "invoke", .domain = "network", .status = 503, .safe_detail = "http_status"}
                 .Text()),
            "config invoke/network: http_status (http 503)");
  EXPECT_EQ(
      (ConfigError{.phase = "wait", .domain = "internal", .safe_detail = "retry_wait_canceled"}
           .Text()),
      "config wait/internal: retry_wait_canceled");
  // Without a safe_detail the text falls back to "unknown", and with no status set the "(http N)"
  // suffix is left out.
  EXPECT_EQ((ConfigError{.phase = "verify", .domain = "internal"}.Text()),
            "config verify/internal: unknown");

  // The cause holds words that must not reach the text, which is built from phase, domain,
  // safe_detail and status alone. The cause itself stays reachable through cause().
  Error cause = MakeError("server said: secret");
  Error err = MakeConfigError({.phase = "verify",
                               .domain = "internal",
                               .status = 200,
                               .safe_detail = "response_decrypt_failed",
                               .attempts = 1,
                               .err = cause});
  EXPECT_EQ(err.text(), "config verify/internal: response_decrypt_failed (http 200)");
  EXPECT_EQ(err.code(), "response_decrypt_failed");
  EXPECT_TRUE(err.cause().SameAs(cause));
  // Wrap puts another error on the outside, so AsConfigError has to look through the wrapping to
  // find the fields. An error with no ConfigError in it gives nullptr.
  const ConfigError* fields = AsConfigError(Wrap(err, "prepare"));
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->attempts, 1);
  EXPECT_EQ(AsConfigError(cause), nullptr);
}

}  // namespace
}  // namespace vx::billing
