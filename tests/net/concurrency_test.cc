/*
 * Checks that one const HttpClient can serve several threads at once. The first test has many
 * threads send tagged requests and compares each echo with its tag; the second keeps one request
 * hanging while another must complete.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/strcat.h"
#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;

class ConcurrencyTest : public ServiceTest {};

TEST_F(ConcurrencyTest, ThreadsSharingOneClientEachGetTheirOwnAnswers) {
  service().SetDefault("/echo", [](const RecordedRequest& req) {
    return ScriptedAnswer::Status(200, req.Header("X-Id").value_or("none"));
  });
  const HttpClient client({.timeout = 10s});
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  // Each thread writes only its own slot, so no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  {
    // The threads live in this inner block because jthread joins when it is destroyed. The closing
    // brace therefore waits for all of them before the mismatches are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string id = StrCat(t, "-", i);
          HttpRequest req{.method = "POST", .url = service().Url("/echo"), .body = id};
          req.headers.Add("X-Id", id);
          auto res = client.Do(Context(), req);
          if (!res.ok() || res->status != 200 || res->body != id) ++mismatches[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(service().RequestCount(), size_t{kThreads * kEach});
}

TEST_F(ConcurrencyTest, ASlowRequestDoesNotHoldUpOthers) {
  service().Enqueue("/up", ScriptedAnswer::Status(200).WithDelay(kLongDelay));
  const HttpClient client({.timeout = 30s});
  auto [slow_ctx, cancel_slow] = WithCancel(Context());
  std::jthread slow([&, ctx = slow_ctx] { (void)client.Do(ctx, {.url = service().Url("/up")}); });
  ASSERT_TRUE(service().WaitForRequests(1, kPrompt));

  auto status = client.Do(Context(), {.url = service().Url("/status")});
  ASSERT_TRUE(status.ok()) << status.error().text();
  // Nothing is scripted for /status, so 404 is the service's plain answer, and it arrives while
  // /up is still pending.
  EXPECT_EQ(status->status, 404);
  // The jthread joins at the end of the test, so without this cancel the test would sit out the
  // slow answer.
  cancel_slow();
}

}  // namespace
}  // namespace vx::net
