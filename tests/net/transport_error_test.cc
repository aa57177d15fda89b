#include <gtest/gtest.h>

#include "base/strcat.h"
#include "net/http_client.h"
#include "net/service_fixture.h"

namespace vx::net {
namespace {

TEST(TransportErrorTest, RefusedConnectionIsTransportWithCurlsMessage) {
  const std::string url = StrCat("http://127.0.0.1:", DeadPort(), "/log/engine");
  auto res = HttpClient().Do(Context(), {.method = "POST", .url = url});
  ASSERT_FALSE(res.ok());
  const Error& err = res.error();
  EXPECT_EQ(err.code(), kHttpTransport) << err.text();
  EXPECT_FALSE(IsContextError(err));
  ASSERT_NE(As<TransferFailure>(err), nullptr);
  EXPECT_EQ(As<TransferFailure>(err)->status, 0);
  EXPECT_FALSE(As<TransferFailure>(err)->end_of_stream);
  EXPECT_FALSE(err.cause().text().empty());
  EXPECT_EQ(err.text(), StrCat("POST \"", url, "\": ", err.cause().text()));
}

TEST(TransportErrorTest, UserInfoStaysOutOfTheErrorText) {
  const std::string url = StrCat("http://user:s3cret@127.0.0.1:", DeadPort(), "/");
  auto res = HttpClient().Do(Context(), {.url = url});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text().find("s3cret"), std::string::npos) << res.error().text();
}

class ClosedConnectionTest : public ServiceTest {};

TEST_F(ClosedConnectionTest, ConnectionClosedWithoutAnswerIsEndOfStream) {
  service().Enqueue("/traffic/ureport", ScriptedAnswer::CloseConnection());
  auto res =
      HttpClient().Do(Context(), {.method = "POST", .url = service().Url("/traffic/ureport")});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().code(), kHttpTransport) << res.error().text();
  ASSERT_NE(As<TransferFailure>(res.error()), nullptr);
  EXPECT_TRUE(As<TransferFailure>(res.error())->end_of_stream);
  EXPECT_EQ(service().RequestCount(), 1u);
}

class InvalidRequestTest : public ServiceTest {};

TEST_F(InvalidRequestTest, UnsafeOrUnsupportedRequestsAreRefusedBeforeSending) {
  const std::string ok_url = service().Url("/log/engine");
  struct Case {
    const char* name;
    HttpRequest request;
  };
  std::vector<Case> cases = {
      {"ftp scheme", {.url = StrCat("ftp://127.0.0.1:", service().port(), "/")}},
      {"file scheme", {.url = "file:///etc/passwd"}},
      {"no scheme", {.url = StrCat("127.0.0.1:", service().port(), "/log/engine")}},
      {"unbalanced bracket", {.url = "http://[::1/"}},
      {"empty URL", {.url = ""}},
      {"method with space", {.method = "GE T", .url = ok_url}},
      {"empty method", {.method = "", .url = ok_url}},
      {"method with line end", {.method = "GET\r\nX: 1", .url = ok_url}},
  };
  Case bad_name{"header name with space", {.url = ok_url}};
  bad_name.request.headers.Add("Bad Name", "v");
  cases.push_back(bad_name);
  Case injected{"header value with line end", {.url = ok_url}};
  injected.request.headers.Add("X-Engine-Role", "prime\r\nX-Injected: 1");
  cases.push_back(injected);
  Case nul{"header value with NUL", {.url = ok_url}};
  nul.request.headers.Add("X-Engine-Role", std::string("prime\0x", 7));
  cases.push_back(nul);

  HttpClient client;
  for (const Case& c : cases) {
    auto res = client.Do(Context(), c.request);
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_EQ(res.error().code(), kHttpInvalidRequest) << c.name << ": " << res.error().text();
  }
  EXPECT_EQ(service().RequestCount(), 0u);
}

}  // namespace
}  // namespace vx::net
