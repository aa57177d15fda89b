// The setup values shown for a candidate, the dotted masks, and the reason
// words of the gateway's operation events.
#include "wifi/gateway/setup_values.h"

#include <gtest/gtest.h>

#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {
namespace {

// Feeds fixed values to three free functions and compares their full results, without a controller
// or a simulated machine.
TEST(SubnetMaskFromPrefixLengthTest, PrintsTheTopBitsMostSignificantFirst) {
  // Prefix 23 fills two octets and seven bits of the third, 11111110, hence 254; prefix 30 leaves
  // the two lowest bits clear, hence 252. Both ends, 0 and 32, are valid, while -1 and 33 give an
  // empty string instead of a mask.
  const std::pair<int, const char*> cases[] = {
      {-1, ""},
      {0, "0.0.0.0"},
      {1, "128.0.0.0"},
      {8, "255.0.0.0"},
      {23, "255.255.254.0"},
      {24, "255.255.255.0"},
      {30, "255.255.255.252"},
      {32, "255.255.255.255"},
      {33, ""},
  };
  for (const auto& [prefix, mask] : cases) {
    EXPECT_EQ(SubnetMaskFromPrefixLength(prefix), mask) << prefix;
  }
}

TEST(GatewaySetupSnapshotTest, MakesThePCTheDevicesGatewayNotYetReady) {
  const winnet::GatewayPreflight preflight{.physical_if_index = 12,
                                           .physical_guid = "{G}",
                                           .local_ipv4 = "192.168.1.23",
                                           .prefix_length = 24,
                                           .default_gateway = "192.168.1.1",
                                           .dns = "8.8.8.8",
                                           .interface_kind = "wifi",
                                           .network_profile = "public"};
  EXPECT_EQ(GatewaySetupSnapshot(*IpAddress::Parse("::ffff:192.168.1.212"), 0, 14, preflight),
            (GatewaySetupStatus{.setup_ready = false,
                                .ip_address = "192.168.1.212",
                                .prefix_length = 24,
                                .subnet_mask = "255.255.255.0",
                                .default_gateway = "192.168.1.23",
                                .dns = "8.8.8.8",
                                .candidate_index = 1,
                                .candidate_count = 14,
                                .device_count = 0,
                                .l2_observed = false,
                                .l3_verified = false,
                                .detection_state = "preparing"}));
}

TEST(GatewayOperationReasonTest, JoinsTheFirstGatewayCodeWithItsStage) {
  const Error staged = winnet::NewGatewayStageError(winnet::kGatewayForwardingVerify,
                                                    "tun_metric_verify", MakeError("x"));
  const Error plain = winnet::NewGatewayError(winnet::kGatewayCandidateProbeFailed, {});
  // No error and an error without a gateway code both give an empty reason, even when the error
  // has a code of its own.
  EXPECT_EQ(GatewayOperationReason({}), "");
  EXPECT_EQ(GatewayOperationReason(MakeError("other", "no gateway here")), "");
  // The code and stage are found beneath the wrapping, and the outer text does not enter the
  // reason.
  EXPECT_EQ(GatewayOperationReason(Wrap(staged, "开启非热点转发失败")),
            "gateway_forwarding_verify:tun_metric_verify");
  // Without a stage there is no colon either.
  EXPECT_EQ(GatewayOperationReason(plain), "gateway_candidate_probe_failed");
  // The stage may come from a later gateway error of a joined chain.
  EXPECT_EQ(GatewayOperationReason(Join({plain, staged})),
            "gateway_candidate_probe_failed:tun_metric_verify");
}

}  // namespace
}  // namespace vx::wifi
