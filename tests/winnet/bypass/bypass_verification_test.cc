// The verification record's one line keeps its keys in order and writes
// each flag capitalised.
#include "winnet/bypass/bypass_verification.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

TEST(BypassVerificationTest, LineKeepsTheOrderAndCapitalisedFlags) {
  EXPECT_EQ(VxErrLine({}),
            "VXERR hsup=False tunup=False ip=False route=False hs_forward=False "
            "tun_forward=False metric1=False v6off=False");
  // Each flag lands on its own key.
  EXPECT_EQ(VxErrLine({.hotspot_up = true,
                       .gateway_address = true,
                       .hotspot_forward = true,
                       .tun_metric1 = true}),
            "VXERR hsup=True tunup=False ip=True route=False hs_forward=True "
            "tun_forward=False metric1=True v6off=False");
  EXPECT_EQ(
      VxErrLine(
          {.tun_up = true, .hotspot_route = true, .tun_forward = true, .hotspot_ipv6_off = true}),
      "VXERR hsup=False tunup=True ip=False route=True hs_forward=False "
      "tun_forward=True metric1=False v6off=True");
}

}  // namespace
}  // namespace vx::winnet
