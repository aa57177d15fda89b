#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

class RedirectTest : public ServiceTest {};

TEST_F(RedirectTest, RedirectIsReturnedAsItIsAndNeverFollowed) {
  HttpClient client;
  const std::string elsewhere = service().Url("/elsewhere");
  service().SetDefault("/elsewhere", ScriptedAnswer::Status(200, "followed"));
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(::testing::Message() << method << " " << status);
      const size_t before = service().RequestCount();
      service().Enqueue("/log/engine", ScriptedAnswer::Redirect(status, elsewhere));

      auto res = client.Do(Context(), {.method = method,
                                       .url = service().Url("/log/engine"),
                                       .body = method == std::string("POST") ? "{}" : ""});
      ASSERT_TRUE(res.ok()) << res.error().text();
      EXPECT_EQ(res->status, status);
      EXPECT_EQ(res->headers.Get("Location"), elsewhere);
      EXPECT_NE(res->body, "followed");
      EXPECT_EQ(service().RequestCount(), before + 1);
    }
  }
  EXPECT_TRUE(service().RequestsTo("/elsewhere").empty());
}

}  // namespace
}  // namespace vx::net
