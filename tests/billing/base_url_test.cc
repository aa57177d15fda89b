// Which base URLs the service may be reached at, and which paths may be
// joined to one.
#include "billing/base_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::billing {
namespace {

TEST(BaseUrlTest, HttpsOrLoopbackHttpOnly) {
  struct Case {
    const char* url;
    std::string_view code;  // empty: valid
  };
  const Case cases[] = {
      {"https://api.example.test", {}},
      {"HTTPS://api.example.test/base/", {}},
      {"http://localhost:8080", {}},
      {"HTTP://127.0.0.1", {}},
      {"http://[::1]:9", {}},
      {"http://LOCALHOST", {}},
      {"http://192.168.1.10", kBaseUrlNotHttps},
      {"http://127.0.0.2", kBaseUrlNotHttps},
      {"http://localhost.example.test", kBaseUrlNotHttps},
      {"ftp://api.example.test", kBaseUrlNotHttps},
      {"ws://localhost", kBaseUrlNotHttps},
      {"https://user:pw@api.example.test", kBaseUrlInvalid},
      {"https://user@api.example.test", kBaseUrlInvalid},
      {"https://", kBaseUrlInvalid},
      {"api.example.test", kBaseUrlInvalid},
      {"", kBaseUrlInvalid},
      {"https://api.example.test:port", kBaseUrlInvalid},
  };
  for (const Case& c : cases) {
    Error err = ValidateBaseURL(c.url);
    if (c.code.empty()) {
      EXPECT_FALSE(err) << c.url << ": " << err.text();
      continue;
    }
    ASSERT_TRUE(err) << c.url;
    EXPECT_EQ(err.code(), c.code) << c.url;
    // The text follows from the code, and every code but kBaseUrlInvalid is held to the HTTPS
    // message, so a row with a third code needs its own branch here.
    EXPECT_EQ(err.text(), c.code == kBaseUrlInvalid
                              ? "控制面地址无效"
                              : "控制面必须使用 HTTPS（仅 localhost 测试允许 HTTP）")
        << c.url;
  }
}

// Anything that lets the joined URL name another host, or ask something
// other than a path, is refused.
TEST(BaseUrlTest, AJoinedPathIsAPlainAbsolutePath) {
  struct Case {
    // A std::string because one row holds a NUL: "/x\0y" is built with length 4, while a C string
    // would end at "/x", which is a valid path.
    std::string path;
    bool valid;
  };
  // A percent sign needs two hex digits of either case after it, so %2F and %ab pass while %, %4
  // and %zz fail. A double slash is refused only at the start, where it would introduce a host;
  // "/a//b" is fine.
  const Case cases[] = {
      {"/config/engine", true},
      {"/", true},
      {"/a-b_c.d~e/f!$&'()*+,;=:g", true},
      {"/x%2Fy%ab", true},
      {"/a//b", true},
      {"", false},
      {"config/engine", false},
      {"@127.0.0.2:8080/config/engine", false},
      {"@host/x", false},
      {"//host/x", false},
      {"/x@host", false},
      {"/x?y", false},
      {"/x#y", false},
      {"\\x", false},
      {"/x\\y", false},
      {"/x y", false},
      {"/x\ty", false},
      {std::string("/x\0y", 4), false},
      {"/x\x01", false},
      {"/x\x7f", false},
      {"/x\xc3\xa9", false},
      {"/x%", false},
      {"/x%4", false},
      {"/x%zz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = ValidateRequestPath(c.path);
    if (c.valid) {
      EXPECT_FALSE(err) << err.text();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.code(), kRequestPathInvalid);
    EXPECT_EQ(err.text(), "接口路径必须是以 / 开头的纯路径");
  }
}

TEST(BaseUrlTest, ARequestStaysOnTheBasesSchemeHostAndPort) {
  struct Case {
    const char* base;
    const char* url;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/config/engine", true},
      {"https://API.example.test/base", "https://api.example.test/base/traffic/sync", true},
      {"http://127.0.0.1:1", "http://127.0.0.1:1@127.0.0.2:8080/config/engine", false},
      {"http://127.0.0.1:8080", "http://127.0.0.2:8080/x", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081/x", false},
      {"http://127.0.0.1:8080", "https://127.0.0.1:8080/x", false},
      {"https://api.example.test", "https://api.example.test:444/x", false},
      {"https://api.example.test", "::not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Error err = CheckSameService(c.base, c.url);
    if (c.same) {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_EQ(err.code(), kRequestUrlForeign);
    }
  }
}

}  // namespace
}  // namespace vx::billing
