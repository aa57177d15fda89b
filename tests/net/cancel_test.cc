/*
 * Checks that cancelling a context ends a request early, whether it is waiting for the answer,
 * reading the body or not yet sent. The first two tests run the request on a second thread and
 * cancel only after the service has seen it, so the cancel surely meets a request under way. They
 * then measure the time from the cancel to the return.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;

class CancelTest : public ServiceTest {
 protected:
  // Runs `request` on another thread and cancels its context once the
  // service has seen it arrive.
  Result<HttpResponse> DoAndCancelOnArrival(const HttpClient& client, const HttpRequest& request) {
    auto [ctx, cancel] = WithCancel(Context());
    Result<HttpResponse> res = MakeError("not run");
    std::jthread worker([&, ctx = ctx] { res = client.Do(ctx, request); });
    EXPECT_TRUE(service().WaitForRequests(1, kPrompt));
    // The time is taken before cancel(), so the measured span covers the whole abort.
    cancelled_at_ = std::chrono::steady_clock::now();
    cancel();
    // The worker writes res through a reference, so it must have ended before res is returned.
    worker.join();
    return res;
  }

  std::chrono::steady_clock::time_point cancelled_at_;
};

TEST_F(CancelTest, CancelAbortsAWaitForTheAnswer) {
  // The scripted delay and the 30 s timeout are there so that neither ends the wait first; the
  // return has to come from the cancel.
  service().Enqueue("/log/engine", ScriptedAnswer::Status(200).WithDelay(kLongDelay));
  HttpClient client({.timeout = 30s});
  auto res = DoAndCancelOnArrival(client, {.method = "POST", .url = service().Url("/log/engine")});
  EXPECT_LT(ElapsedSince(cancelled_at_), kPrompt);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ContextCanceled())) << res.error().text();
}

TEST_F(CancelTest, CancelAbortsABodyInFlight) {
  service().Enqueue("/connections", ScriptedAnswer::Endless());
  HttpClient client({.timeout = 30s});
  // The cap is 2^40 bytes, 1 TiB, so the endless body cannot end the request by reaching it.
  auto res = DoAndCancelOnArrival(
      client, {.url = service().Url("/connections"), .max_body_bytes = size_t{1} << 40});
  EXPECT_LT(ElapsedSince(cancelled_at_), kPrompt);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ContextCanceled())) << res.error().text();
}

TEST_F(CancelTest, CancelledContextSendsNothing) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto res = HttpClient().Do(ctx, {.method = "POST", .url = service().Url("/log/engine")});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ContextCanceled())) << res.error().text();
  EXPECT_EQ(service().RequestCount(), 0u);
}

}  // namespace
}  // namespace vx::net
