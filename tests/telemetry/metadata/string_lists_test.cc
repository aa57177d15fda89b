/*
 * Tests the two list filters that keep accepted texts once, in order of first appearance and up to
 * a limit: one compares with a fixed word list, the other with an RE2 pattern. Both return
 * nullopt, not an empty list, when nothing is left.
 */
#include "telemetry/metadata/string_lists.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

namespace vx::telemetry {
namespace {

using Strings = std::vector<std::string>;
constexpr std::string_view kWords[] = {"a", "b", "c"};

TEST(StringListsTest, ClosedListKeepsKnownTextsOnceInFirstOrderUpToTheLimit) {
  struct Case {
    const char* name;
    nlohmann::json value;
    size_t limit;
    std::optional<Strings> want;
  };
  // Refused elements do not use up the limit: with limit 2, x, a, y, b, c gives a, b.
  const Case cases[] = {
      {"order of first appearance", {"c", "a", "c", "b"}, 5, Strings{"c", "a", "b"}},
      {"limit", {"a", "b", "c"}, 2, Strings{"a", "b"}},
      {"limit counts kept elements only", {"x", "a", "y", "b", "c"}, 2, Strings{"a", "b"}},
      {"non-texts skipped", {1, nullptr, "b", {{"k", "a"}}, true}, 5, Strings{"b"}},
      {"case-sensitive", {"A"}, 5, std::nullopt},
      {"nothing known", {"x", "y"}, 5, std::nullopt},
      {"empty list", nlohmann::json::array(), 5, std::nullopt},
      {"not a list", "a", 5, std::nullopt},
      {"object", {{"a", "a"}}, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeClosedStringList(c.value, kWords, c.limit), c.want) << c.name;
  }
}

// A partial match would also accept "beef0" and "beef\n", because both contain four matching
// characters.
TEST(StringListsTest, PatternListMatchesWholeTexts) {
  const re2::RE2 hex("[a-f0-9]{4}");
  EXPECT_EQ(NormalizePatternStringList({"beef", "BEEF", "beef0", "beef\n", "0000", "beef"}, hex, 8),
            (Strings{"beef", "0000"}));
  EXPECT_EQ(NormalizePatternStringList({"xyz"}, hex, 8), std::nullopt);
}

}  // namespace
}  // namespace vx::telemetry
