// Which base URLs the service may be reached at.
#include "billing/base_url.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(err.text(), c.code == kBaseUrlInvalid
                              ? "控制面地址无效"
                              : "控制面必须使用 HTTPS（仅 localhost 测试允许 HTTP）")
        << c.url;
  }
}

}  // namespace
}  // namespace vx::billing
