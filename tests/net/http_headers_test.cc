/*
 * Checks the header list: names compare without regard to case, repeated fields are kept in order,
 * and an empty value is not the same as a missing field. The last test covers the spelling of
 * names in canonical form.
 */
#include "net/http_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx::net {
namespace {

using ::testing::ElementsAre;

TEST(HttpHeadersTest, LookupIgnoresCaseAndKeepsRepeatedFieldsInOrder) {
  HttpHeaders h;
  h.Add("Set-Cookie", "a=1");
  h.Add("Retry-After", "120");
  h.Add("set-cookie", "b=2");
  EXPECT_EQ(h.Get("retry-after"), "120");
  // Of several fields with one name, Get gives the first that was added; Values gives them all.
  EXPECT_EQ(h.Get("SET-COOKIE"), "a=1");
  EXPECT_THAT(h.Values("Set-Cookie"), ElementsAre("a=1", "b=2"));
  // The size counts fields and not distinct names, so the two cookies make it 3.
  EXPECT_EQ(h.size(), 3u);
}

TEST(HttpHeadersTest, AbsentFieldDiffersFromEmptyValue) {
  HttpHeaders h{{"X-Engine-Role", ""}};
  EXPECT_EQ(h.Get("X-Engine-Role"), "");
  EXPECT_TRUE(h.Has("x-engine-role"));
  EXPECT_EQ(h.Get("X-Engine-Request-ID"), std::nullopt);
  EXPECT_FALSE(h.Has("X-Engine-Request-ID"));
  EXPECT_TRUE(h.Values("X-Engine-Request-ID").empty());
}

TEST(HttpHeadersTest, SetReplacesEveryFieldOfThatName) {
  HttpHeaders h{{"Accept", "a"}, {"Host", "h"}, {"accept", "b"}};
  // Both spellings of Accept go and one field takes their place, while Host stays.
  h.Set("ACCEPT", "c");
  EXPECT_THAT(h.Values("Accept"), ElementsAre("c"));
  EXPECT_EQ(h.Get("Host"), "h");
  h.Remove("host");
  EXPECT_FALSE(h.Has("Host"));
}

TEST(HttpHeadersTest, CanonicalNamesCapitaliseEachWord) {
  // A letter is capitalised at the start and after each hyphen, the others are lowered, so "id"
  // becomes "Id" and not "ID". A name with a space or a non-ASCII byte is no valid header name and
  // comes back unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x-engine-telemetry-token", "X-Engine-Telemetry-Token"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-engine-request-id", "X-Engine-Request-Id"},
      {"-a--b", "-A--B"},
      {"www-authenticate2", "Www-Authenticate2"},
      {"", ""},
      {"bad name", "bad name"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderName(in), want) << in;
}

}  // namespace
}  // namespace vx::net
