/*
 * Checks that the HTTP client keeps at most max_body_bytes of an answer and says when it cut
 * something off. Each test scripts an answer on the fake service, fetches it with a cap and looks
 * at the size and the truncated flag. A cut body is still a successful result, not an error.
 */
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

class BodyCapTest : public ServiceTest {};

TEST_F(BodyCapTest, BodyIsKeptUpToTheCapAndACutIsFlagged) {
  struct Case {
    size_t body_bytes;
    size_t cap;
    size_t want_bytes;
    bool want_truncated;
  };
  HttpClient client;
  // The edge lies between 4096 and 4097 bytes: a body that exactly fills the cap is whole, one
  // byte more is a cut. A cap of 0 keeps nothing and flags even a single byte.
  for (const Case& c :
       {Case{10'000, 4096, 4096, true}, Case{4097, 4096, 4096, true}, Case{4096, 4096, 4096, false},
        Case{0, 4096, 0, false}, Case{1, 0, 0, true}, Case{5 << 20, 4 << 20, 4 << 20, true}}) {
    SCOPED_TRACE(::testing::Message() << c.body_bytes << " bytes, cap " << c.cap);
    std::string body(c.body_bytes, '\0');
    // The repeating alphabet makes a shifted or reordered body differ from the expected prefix,
    // which a single repeated byte would hide.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    service().Enqueue("/log/engine", ScriptedAnswer::Json(200, body));

    auto res =
        client.Do(Context(),
                  {.method = "POST", .url = service().Url("/log/engine"), .max_body_bytes = c.cap});
    ASSERT_TRUE(res.ok()) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body_truncated, c.want_truncated);
    ASSERT_EQ(res->body.size(), c.want_bytes);
    EXPECT_EQ(res->body, body.substr(0, c.want_bytes));
  }
}

TEST_F(BodyCapTest, EndlessBodyStopsAtTheCap) {
  // Reading on would never end: only stopping at the cap returns in time.
  service().Enqueue("/proxies", ScriptedAnswer::Endless());
  HttpClient client({.timeout = kLongDelay});
  auto res = client.Do(Context(), {.url = service().Url("/proxies"), .max_body_bytes = 1 << 20});
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_TRUE(res->body_truncated);
  EXPECT_EQ(res->body.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace vx::net
