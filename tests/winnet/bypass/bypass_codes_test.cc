// The bypass failure codes: a closed set of 22, and the one rule that turns
// a text into a member or "UNKNOWN".
#include "winnet/bypass/bypass_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace vx::winnet {
namespace {

TEST(BypassCodesTest, TheSetHoldsTwentyTwoDistinctCodesAndNeverUnknown) {
  // The set drops repeats, so 22 here and 22 in the list itself together prove that no code is
  // listed twice.
  std::set<std::string_view> codes(BypassFailureCodes().begin(), BypassFailureCodes().end());
  EXPECT_EQ(codes.size(), 22u);
  EXPECT_EQ(BypassFailureCodes().size(), 22u);
  for (std::string_view c : codes) EXPECT_TRUE(IsBypassFailureCode(c)) << c;
  EXPECT_FALSE(IsBypassFailureCode(kBypassUnknownCode));
  // The lower-case spelling of a member is refused, so membership depends on case.
  EXPECT_FALSE(IsBypassFailureCode("hs_forward_cmd"));
  EXPECT_FALSE(IsBypassFailureCode(""));
  EXPECT_TRUE(codes.contains("HS_IPV6_CMD"));
  EXPECT_TRUE(codes.contains("DHCP_FIREWALL"));
}

// A member code after the marker wins, then the fallback if it is a member, then "UNKNOWN". The
// code is read as a whole token: spaces before it are skipped, and a space, a tab or the end
// closes it. TUN_METRIC_CMDX is therefore no match for TUN_METRIC_CMD and yields the fallback
// HS_FORWARD_CMD. The marker itself must be in upper case.
TEST(BypassCodesTest, CodeFromTextTable) {
  struct Case {
    std::string_view text;
    std::string_view fallback;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "HS_IPV6_CMD", "HS_IPV6_CMD"},
      {"", "NOT_A_CODE", "UNKNOWN"},
      {"", "", "UNKNOWN"},
      {"", "UNKNOWN", "UNKNOWN"},
      {"VXERR code=TUN_METRIC_CMD ", "HS_IPV6_CMD", "TUN_METRIC_CMD"},
      {"VXERR code=TUN_METRIC_CMD ", "NOT_A_CODE", "TUN_METRIC_CMD"},
      {"step failed VXERR code=READY_TIMEOUT\tmore", "", "READY_TIMEOUT"},
      {"VXERR code=   OWNERSHIP_STAGE", "", "OWNERSHIP_STAGE"},
      {"VXERR code=TUN_METRIC_CMDX", "HS_FORWARD_CMD", "HS_FORWARD_CMD"},
      {"VXERR code=nonsense", "NOT_A_CODE", "UNKNOWN"},
      {"VXERR code=", "DHCP_FIREWALL", "DHCP_FIREWALL"},
      {"vxerr code=TUN_METRIC_CMD", "", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BypassFailureCode(c.text, c.fallback), c.want) << "[" << c.text << "]";
  }
}

}  // namespace
}  // namespace vx::winnet
