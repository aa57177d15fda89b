// What callers read of a URL before they talk to it.
#include "net/url_parts.h"

#include <gtest/gtest.h>

namespace vx::net {
namespace {

TEST(UrlPartsTest, ReadsSchemeHostPortAndUserInfo) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    bool user_info;
  };
  const Case cases[] = {
      {"https://api.example.test/base", "https", "api.example.test", "", false},
      {"HTTP://127.0.0.1:8080", "http", "127.0.0.1", "8080", false},
      {"http://[::1]:9/x", "http", "::1", "9", false},
      {"http://LocalHost", "http", "LocalHost", "", false},
      {"ftp://files.example.test", "ftp", "files.example.test", "", false},
      {"https://user:pw@h.test", "https", "h.test", "", true},
      {"https://user@h.test", "https", "h.test", "", true},
      {"https://@h.test", "https", "h.test", "", true},
  };
  for (const Case& c : cases) {
    Result<UrlParts> parts = ParseUrlParts(c.url);
    ASSERT_TRUE(parts.ok()) << c.url << ": " << parts.error().text();
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->has_user_info, c.user_info) << c.url;
  }
}

TEST(UrlPartsTest, AZoneStaysWithItsHost) {
  Result<UrlParts> parts = ParseUrlParts("http://[fe80::1%25eth0]:80/");
  ASSERT_TRUE(parts.ok()) << parts.error().text();
  EXPECT_EQ(parts->host, "fe80::1%eth0");
}

TEST(UrlPartsTest, RefusesWhatIsNoAbsoluteUrl) {
  for (const char* url : {"", "api.example.test", "://x", "http://h:port/", "http://[::1/"}) {
    Result<UrlParts> parts = ParseUrlParts(url);
    EXPECT_FALSE(parts.ok()) << url;
    if (!parts.ok()) {
      EXPECT_EQ(parts.error().code(), "url_invalid");
    }
  }
}

}  // namespace
}  // namespace vx::net
