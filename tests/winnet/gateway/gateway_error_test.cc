// The gateway error contract: the text is the code alone, a stage outside
// the list is dropped, the stage is found depth first, and the snapshot
// can be put on an error after it was made.
#include "winnet/gateway/gateway_error.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

GatewayPreflight Snapshot(std::uint32_t index) {
  return {.physical_if_index = index, .physical_guid = "{G}", .dns = "8.8.8.8"};
}

TEST(GatewayErrorTest, TextIsTheCodeAloneAndTheCauseIsReachable) {
  Error cause = MakeError("SetIpInterfaceEntry: access denied");
  Error err = NewGatewayStageError(kGatewayForwardingSetup, "tun_forwarding_set", cause);
  EXPECT_EQ(err.text(), "gateway_forwarding_setup");
  EXPECT_EQ(err.code(), "gateway_forwarding_setup");
  EXPECT_TRUE(Is(err, cause));
  EXPECT_EQ(GatewayCodeOf(err), "gateway_forwarding_setup");
  EXPECT_EQ(GatewayStageOf(err), "tun_forwarding_set");
  // Wrapped in a text of the caller's, it still shows only the code.
  EXPECT_EQ(Wrap(err, "start").text(), "start: gateway_forwarding_setup");
  EXPECT_EQ(GatewayCodeOf(Wrap(err, "start")), "gateway_forwarding_setup");
  EXPECT_EQ(GatewayCodeOf(MakeError("plain")), "");
  EXPECT_EQ(GatewayCodeOf(Error{}), "");
}

TEST(GatewayErrorTest, OnlyKnownStagesAreKept) {
  EXPECT_EQ(GatewayStages().size(), 34u);
  for (std::string_view stage : GatewayStages()) {
    EXPECT_EQ(GatewayStageOf(NewGatewayStageError(kGatewayCleanupFailed, stage, {})), stage);
  }
  EXPECT_EQ(GatewayStageOf(NewGatewayStageError(kGatewayCleanupFailed, "tun_cleanup_pending", {})),
            "");
  EXPECT_EQ(GatewayStageOf(NewGatewayError(kGatewayNoDefaultRoute, {})), "");
}

TEST(GatewayErrorTest, StageIsFoundDepthFirst) {
  Error journal = NewGatewayStageError(kGatewayCleanupFailed, "journal_load", {});
  Error inner_tun = NewGatewayStageError(kGatewayForwardingSetup, "tun_row_read", {});
  struct Case {
    const char* name;
    Error err;
    std::string stage;
  };
  const Case cases[] = {
      {"none", Error{}, ""},
      {"plain", MakeError("x"), ""},
      {"a join of a plain error and a staged one", Join({MakeError("x"), journal}), "journal_load"},
      {"an empty stage falls through to its cause",
       NewGatewayError(kGatewayForwardingSetup, inner_tun), "tun_row_read"},
      {"the outer stage before the inner",
       NewGatewayStageError(kGatewayForwardingVerify, "verify_input", inner_tun), "verify_input"},
      {"joined parts in order", Join({inner_tun, journal}), "tun_row_read"},
      {"through a plain wrap", Wrap(journal, "stop"), "journal_load"},
  };
  for (const Case& c : cases) EXPECT_EQ(GatewayStageOf(c.err), c.stage) << c.name;
}

TEST(GatewayErrorTest, SnapshotIsPutOnTheFirstGatewayError) {
  Error err = NewGatewayStageError(kGatewayNoPrivateIPv4, "physical_adapter_identity", {});
  EXPECT_TRUE(GatewayPreflightOf(err).IsZero());
  Error same = WithGatewayPreflight(err, Snapshot(7));
  EXPECT_TRUE(same.SameAs(err));
  EXPECT_EQ(GatewayPreflightOf(err), Snapshot(7));
  // The zero snapshot leaves the earlier one.
  WithGatewayPreflight(err, {});
  EXPECT_EQ(GatewayPreflightOf(err), Snapshot(7));
  // Found through a wrap; a chain without one is left as it is.
  WithGatewayPreflight(Wrap(err, "attempt"), Snapshot(9));
  EXPECT_EQ(GatewayPreflightOf(err), Snapshot(9));
  Error plain = MakeError("plain");
  EXPECT_TRUE(WithGatewayPreflight(plain, Snapshot(7)).SameAs(plain));
  EXPECT_TRUE(WithGatewayPreflight(Error{}, Snapshot(7)).ok());
}

}  // namespace
}  // namespace vx::winnet
