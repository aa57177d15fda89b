// The stale-TUN cleanup before a connect: an adapter the program cannot
// prove its own blocks the connect and is reported as a foreign-TUN
// preflight and a "preheal" failure; a clean machine reports "ok".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wifi/support/controller_fixture.h"
#include "win/sim/network/network_testing.h"
#include "winnet/tun/foreign_tun_guid_hash.h"
#include "winnet/tun/stale_tun_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every test here drives a full Up() on a simulated laptop with the bring-up stubbed out. The
// error text then tells how far the connect got, and the recorded events tell what the cleanup
// before it found.
class PrehealTest : public ControllerTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }

  // Options whose connect, once it reaches the bring-up, fails there with
  // a marker.
  Options MarkedOptions() {
    // The marker text proves that the cleanup let the connect pass: Up() can return it only by
    // reaching this step.
    Options o = TestOptions();
    o.seams.steps.bring_up = [](const Context&) {
      return MakeError("hotspot_unavailable", "热点启动不可用");
    };
    return o;
  }
};

TEST_F(PrehealTest, ACleanMachineReportsOkAndTheConnectGoesOn) {
  auto c = Make(MarkedOptions());
  EXPECT_EQ(c->Up().text(), "热点启动不可用");
  const std::vector<telemetry::Event> preheal = EventsOf(*c, "preheal");
  ASSERT_EQ(preheal.size(), 1u);
  EXPECT_EQ(preheal[0].result, "ok");
  // The extra is compared as a whole, so an added field would fail here as well as a count other
  // than 0.
  EXPECT_EQ(preheal[0].extra, (telemetry::Extra{{"stale_tun", 0}}));
  EXPECT_THAT(EventsOf(*c, "foreign_tun_preflight"), IsEmpty());
}

TEST_F(PrehealTest, AnAdapterOfUnprovableOwnerBlocksTheConnectAndIsReportedTwice) {
  auto c = Make(MarkedOptions());
  // The adapter is added after the controller is made, so a check done during construction could
  // not have seen it.
  winnet::testing::AddWintunAdapter("vudud", winnet::testing::kTunGuid);
  Error err = c->Up();
  // A text that starts with this prefix is not the marker, so the connect ended before the
  // bring-up step.
  EXPECT_THAT(err.text(), StartsWith("启动前 TUN 归属检查失败: "));
  EXPECT_EQ(c->Status().error_code, "foreign_tun_owner_unknown");

  const std::vector<telemetry::Event> preflight = EventsOf(*c, "foreign_tun_preflight");
  ASSERT_EQ(preflight.size(), 1u);
  EXPECT_EQ(preflight[0].result, "fail");
  EXPECT_EQ(preflight[0].error_code, "foreign_tun_owner_unknown");
  const telemetry::Extra& f = preflight[0].extra;
  EXPECT_EQ(f["foreign_tun_level"], "unknown");
  EXPECT_EQ(f["foreign_tun_count"], 1);
  EXPECT_EQ(f["foreign_tun_owner_unknown"], true);
  // The event carries a hash of the adapter's GUID; the expected value is computed from the same
  // GUID the adapter was planted with.
  EXPECT_EQ(f["foreign_tun_guid_hashes"],
            telemetry::Extra::array({winnet::HashForeignTunGUID(winnet::testing::kTunGuid)}));

  const std::vector<telemetry::Event> preheal = EventsOf(*c, "preheal");
  ASSERT_EQ(preheal.size(), 1u);
  EXPECT_EQ(preheal[0].result, "fail");
  // The two events name the same refusal differently: the preflight gives the ownership reason,
  // the preheal the failed cleanup.
  EXPECT_EQ(preheal[0].error_code, "stale_tun_cleanup_failed");
  EXPECT_EQ(preheal[0].extra["stale_tun"], 1);
  EXPECT_EQ(preheal[0].extra["error"], preheal[0].error_msg);
}

TEST_F(PrehealTest, AReleaseBeforeTheForeignTunGateOnlyReports) {
  Options o = MarkedOptions();
  // The planted adapter is the same as in the test above; only the engine version differs, so it
  // alone accounts for the connect going on.
  o.engine.version = "1.9.8";
  auto c = Make(std::move(o));
  winnet::testing::AddWintunAdapter("vudud", winnet::testing::kTunGuid);
  EXPECT_EQ(c->Up().text(), "热点启动不可用") << "the connect is not blocked";
  EXPECT_THAT(EventsOf(*c, "foreign_tun_preflight"), IsEmpty());
  ASSERT_EQ(EventsOf(*c, "preheal").size(), 1u);
  // The cleanup still counts as failed although Up() reached the bring-up, so a "fail" here does
  // not imply a blocked connect.
  EXPECT_EQ(EventsOf(*c, "preheal")[0].result, "fail");
}

}  // namespace
}  // namespace vx::wifi::testing
