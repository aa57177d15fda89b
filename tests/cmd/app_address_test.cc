// The page and window addresses app mode prints and opens.
#include "vx-engine/app_address.h"

#include <gtest/gtest.h>

namespace vx::cmd {
namespace {

// Checks how the addresses are put together as text: the query follows the host behind a question
// mark, which is left out when the query is empty, and the token goes last, behind a hash.
TEST(AppAddressTest, TheQueryComesBeforeTheEscapedToken) {
  EXPECT_EQ(PageAddress("127.0.0.1:9091", ""), "http://127.0.0.1:9091");
  EXPECT_EQ(PageAddress("127.0.0.1:9091", "demo=off&shot=1"),
            "http://127.0.0.1:9091?demo=off&shot=1");
  EXPECT_EQ(WindowAddress("http://127.0.0.1:9091?demo=off", std::string(64, 'a')),
            "http://127.0.0.1:9091?demo=off#token=" + std::string(64, 'a'));
  // A space becomes a plus, and é is escaped as its two UTF-8 bytes, C3 and A9.
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"0af9", "0af9"}, {"a b", "a+b"},  {"a&b=c#d", "a%26b%3Dc%23d"},
      {"-_.~", "-_.~"}, {"é", "%C3%A9"}, {"/?", "%2F%3F"},
  };
  for (const auto& [text, want] : escapes) EXPECT_EQ(QueryEscape(text), want) << text;
}

}  // namespace
}  // namespace vx::cmd
