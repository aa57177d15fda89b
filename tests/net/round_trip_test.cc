#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

using ::testing::ElementsAre;

class RoundTripTest : public ServiceTest {
 protected:
  HttpClient client_;
};

TEST_F(RoundTripTest, PostCarriesHeadersAndBodyAndReturnsTheWholeAnswer) {
  service().Enqueue("/config/engine", ScriptedAnswer::Json(200, R"({"data":"x"})")
                                          .WithHeader("X-Engine-Request-ID", "0123abcd")
                                          .WithHeader("X-Engine-Role", "prime"));
  HttpRequest req{
      .method = "POST", .url = service().Url("/config/engine?probe=1"), .body = "data=a%2Bb%3D"};
  req.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Add("X-Engine-Role", "prime");

  auto res = client_.Do(Context(), req);
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"data":"x"})");
  EXPECT_FALSE(res->body_truncated);
  EXPECT_EQ(res->headers.Get("x-engine-request-id"), "0123abcd");
  EXPECT_EQ(res->headers.Get("X-ENGINE-ROLE"), "prime");
  EXPECT_EQ(res->headers.Get("Content-Type"), "application/json");

  auto got = service().Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/config/engine");
  EXPECT_EQ(got[0].query, "probe=1");
  EXPECT_EQ(got[0].body, "data=a%2Bb%3D");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[0].Header("X-Engine-Role"), "prime");
}

TEST_F(RoundTripTest, GetSendsNeitherBodyNorContentType) {
  service().Enqueue("/proxies/proxy", ScriptedAnswer::Json(200, R"({"now":"a"})"));
  auto res = client_.Do(Context(), {.url = service().Url("/proxies/proxy")});
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->body, R"({"now":"a"})");

  auto got = service().Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(got[0].Header("Content-Length"), std::nullopt);
}

TEST_F(RoundTripTest, BodyGoesOutAsGivenWithoutInventedHeaders) {
  // Large enough for libcurl to want an "Expect: 100-continue" round trip.
  const std::string body(200 * 1024, 'b');
  auto res =
      client_.Do(Context(), {.method = "POST", .url = service().Url("/log/raw"), .body = body});
  ASSERT_TRUE(res.ok()) << res.error().text();

  auto got = service().Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(got[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(got[0].Header("Expect"), std::nullopt);
  EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(body.size()));
}

TEST_F(RoundTripTest, EveryMethodSendsItsBody) {
  for (const char* method : {"PUT", "PATCH", "DELETE", "POST"}) {
    SCOPED_TRACE(method);
    HttpRequest req{
        .method = method, .url = service().Url("/proxies/proxy"), .body = R"({"name":"n1"})"};
    req.headers.Add("Content-Type", "application/json");
    auto res = client_.Do(Context(), req);
    ASSERT_TRUE(res.ok()) << res.error().text();
    const RecordedRequest last = service().Requests().back();
    EXPECT_EQ(last.method, method);
    EXPECT_EQ(last.body, R"({"name":"n1"})");
  }
}

TEST_F(RoundTripTest, PostWithoutBodySendsZeroLength) {
  HttpRequest req{.method = "POST", .url = service().Url("/down")};
  req.headers.Add("X-VX-Control-Token", "t");
  ASSERT_TRUE(client_.Do(Context(), req).ok());
  auto got = service().Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Content-Length"), "0");
  EXPECT_EQ(got[0].Header("X-VX-Control-Token"), "t");
}

TEST_F(RoundTripTest, RepeatedAnswerHeadersAreAllKept) {
  service().Enqueue(
      "/h",
      ScriptedAnswer::Status(200).WithHeader("Set-Cookie", "a=1").WithHeader("Set-Cookie", "b=2"));
  auto res = client_.Do(Context(), {.url = service().Url("/h")});
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_THAT(res->headers.Values("set-cookie"), ElementsAre("a=1", "b=2"));
}

TEST_F(RoundTripTest, ErrorStatusesAreAnswersNotErrors) {
  service().Enqueue("/traffic/sync", ScriptedAnswer::Status(503, "busy"));
  auto busy = client_.Do(Context(), {.method = "POST", .url = service().Url("/traffic/sync")});
  ASSERT_TRUE(busy.ok()) << busy.error().text();
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "busy");

  auto unknown = client_.Do(Context(), {.url = service().Url("/no/such/route")});
  ASSERT_TRUE(unknown.ok()) << unknown.error().text();
  EXPECT_EQ(unknown->status, 404);
}

}  // namespace
}  // namespace vx::net
