#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;

class TimeLimitTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service().SetDefault("/slow", ScriptedAnswer::Status(200).WithDelay(kLongDelay));
  }
};

TEST_F(TimeLimitTest, ClientLimitEndsTheRequestWithItsOwnCode) {
  HttpClient client({.timeout = 200ms});
  const auto start = std::chrono::steady_clock::now();
  auto res = client.Do(Context(), {.url = service().Url("/slow")});
  ASSERT_FALSE(res.ok());
  EXPECT_LT(ElapsedSince(start), kPrompt);
  EXPECT_EQ(res.error().code(), kHttpTimeout) << res.error().text();
  EXPECT_FALSE(IsContextError(res.error())) << res.error().text();
  EXPECT_NE(As<TransferFailure>(res.error()), nullptr);
  // The limit may end the client before the loaded service has taken in
  // the request it was sent; once it has, there is that one and no retry.
  EXPECT_TRUE(service().WaitForRequests(1, kLongDelay));
  EXPECT_EQ(service().RequestCount(), 1u);
}

TEST_F(TimeLimitTest, EarlierContextDeadlineEndsTheRequestAsTheContextsOwn) {
  HttpClient client({.timeout = 30s});
  auto [ctx, cancel] = WithTimeout(Context(), 200ms);
  const auto start = std::chrono::steady_clock::now();
  auto res = client.Do(ctx, {.url = service().Url("/slow")});
  ASSERT_FALSE(res.ok());
  EXPECT_LT(ElapsedSince(start), kPrompt);
  EXPECT_TRUE(Is(res.error(), DeadlineExceeded())) << res.error().text();
  EXPECT_FALSE(HasCode(res.error(), kHttpTimeout)) << res.error().text();
}

TEST_F(TimeLimitTest, ContextDeadlineAppliesWithoutAClientLimit) {
  HttpClient client({.timeout = 0ms});
  auto [ctx, cancel] = WithTimeout(Context(), 200ms);
  auto res = client.Do(ctx, {.url = service().Url("/slow")});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), DeadlineExceeded())) << res.error().text();
}

TEST_F(TimeLimitTest, ExpiredContextSendsNothing) {
  HttpClient client;
  auto [ctx, cancel] = WithDeadline(Context(), SteadyClock::now() - 1s);
  auto res = client.Do(ctx, {.method = "POST", .url = service().Url("/log/engine")});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), DeadlineExceeded())) << res.error().text();
  EXPECT_EQ(service().RequestCount(), 0u);
}

TEST_F(TimeLimitTest, AnswerWithinTheLimitIsNotCut) {
  service().Enqueue("/quick", ScriptedAnswer::Status(200, "ok").WithDelay(50ms));
  HttpClient client({.timeout = 5s});
  auto res = client.Do(Context(), {.url = service().Url("/quick")});
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->body, "ok");
}

}  // namespace
}  // namespace vx::net
