// Telling "the rule does not exist" from other automation failures, four
// levels deep at most.
#include <gtest/gtest.h>

#include <memory>

#include "winnet/com/com_errors.h"

namespace vx::winnet {
namespace {

constexpr std::uint32_t kAccessDenied = 0x80070005;

Error WithHresult(std::uint32_t hr, const Error& nested = {}) {
  return Error::FromData({.text = "call failed", .cause = nested, .hresult = hr});
}

Error WithScode(std::uint32_t scode, const Error& nested = {}) {
  return WithDetail(std::make_shared<ComExceptionInfo>(scode), {}, "exception occurred", nested);
}

// The match at `depth` below `depth` plain wrappers.
Error Buried(int depth, Error match) {
  for (int i = 0; i < depth; ++i) match = Wrap(match, "Remove");
  return match;
}

TEST(FirewallItemNotFoundTest, FindsTheCodeThreeLevelsDownButNotFour) {
  struct Case {
    int depth;
    bool found;
  };
  const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {6, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(FirewallRuleItemNotFound(Buried(c.depth, WithHresult(kHresultFileNotFound))), c.found)
        << "HRESULT at depth " << c.depth;
    EXPECT_EQ(FirewallRuleItemNotFound(Buried(c.depth, WithScode(kHresultFileNotFound))), c.found)
        << "SCODE at depth " << c.depth;
  }
}

TEST(FirewallItemNotFoundTest, OtherCodesAndPlainErrorsAreNotMissingItems) {
  EXPECT_FALSE(FirewallRuleItemNotFound(Error()));
  EXPECT_FALSE(FirewallRuleItemNotFound(MakeError("vx-dhcp firewall rule still present")));
  EXPECT_FALSE(FirewallRuleItemNotFound(WithHresult(kAccessDenied)));
  EXPECT_FALSE(FirewallRuleItemNotFound(WithScode(kAccessDenied)));
  // The exception's SCODE decides even when the HRESULT is generic.
  EXPECT_TRUE(FirewallRuleItemNotFound(WithHresult(0x80020009, WithScode(kHresultFileNotFound))));
  // A Windows error number 2 is not the HRESULT.
  EXPECT_FALSE(FirewallRuleItemNotFound(Win32Error(2)));
}

}  // namespace
}  // namespace vx::winnet
