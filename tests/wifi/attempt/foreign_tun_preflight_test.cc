// The foreign-TUN preflight as an attempt runs it: what it asks the
// inspection about, what blocks the connect, and its one event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wifi/support/controller_fixture.h"
#include "win/sim/network/network_testing.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/tun/foreign_tun_guid_hash.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using winnet::ForeignTunCode;
using winnet::ForeignTunDestination;
using winnet::ForeignTunDestinationKind;
using winnet::ForeignTunLevel;

// Dereferences the parse result unchecked, so it must be given valid literals.
IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

constexpr const char* kGuid = "{6F2A52D4-1B0C-4E55-9C7B-7E2B3C4D5E6F}";

class ForeignTunPreflightTest : public ControllerTest {
 protected:
  // The inspection answers `answer` and keeps what it was asked.
  Options InspectedOptions(std::string server, winnet::ForeignTunInspection answer) {
    Options o = TestOptions(std::move(server));
    // The replaced inspection captures the fixture, so it must not be called once the fixture is
    // gone.
    o.seams.attempt.foreign_tun_inspect =
        [this, answer](const Context&, std::span<const ForeignTunDestination> asked) {
          // The span only views the caller's list, so the destinations are copied for checks made
          // after the call.
          asked_.assign(asked.begin(), asked.end());
          ++inspections_;
          return answer;
        };
    return o;
  }

  std::vector<ForeignTunDestination> asked_;
  int inspections_ = 0;
};

TEST_F(ForeignTunPreflightTest, AsksAboutTheEndpointsTheControlPlaneDnsAndTimeProbe) {
  // The report is scripted, so its destination count of 5 is not computed here. It is chosen to
  // agree with the list checked below: two endpoints, the control plane, the DNS server and the
  // time probe.
  const winnet::ForeignTunReport present{.level = ForeignTunLevel::kPresentNonInterfering,
                                         .code = ForeignTunCode::kPresent,
                                         .interface_count = 1,
                                         .up_count = 1,
                                         .destination_count = 5,
                                         .guid_hashes = {winnet::HashForeignTunGUID(kGuid)}};
  auto c = Make(InspectedOptions("HTTPS://198.51.100.5:8443/api", {.report = present}));
  const winnet::ForeignTunInspection got = ControllerTestPeer::PreflightForeignTUN(
      *c, Context(), {Ip("192.0.2.41"), Ip("::ffff:192.0.2.43")});
  EXPECT_FALSE(got.error) << got.error.text();
  // The inspection's report is returned unchanged.
  EXPECT_EQ(got.report, present);
  EXPECT_THAT(
      asked_,
      ElementsAre(
          ForeignTunDestination{Ip("192.0.2.41"), ForeignTunDestinationKind::kEndpoint},
          ForeignTunDestination{Ip("192.0.2.43"), ForeignTunDestinationKind::kEndpoint},
          ForeignTunDestination{Ip("198.51.100.5"), ForeignTunDestinationKind::kControlPlane},
          ForeignTunDestination{Ip("8.8.8.8"), ForeignTunDestinationKind::kDns},
          ForeignTunDestination{Ip("216.239.35.0"), ForeignTunDestinationKind::kNtp}));
  // A finding that does not interfere is still recorded, as one event with the result "ok" and no
  // error code.
  const std::vector<telemetry::Event> events = EventsOf(*c, "foreign_tun_preflight");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, "ok");
  EXPECT_EQ(events[0].error_code, "");
  EXPECT_EQ(events[0].extra["foreign_tun_level"], "present_non_interfering");
  EXPECT_EQ(events[0].extra["foreign_tun_destination_count"], 5);
  // The event carries the hash of the adapter's GUID, not the GUID itself.
  EXPECT_EQ(events[0].extra["foreign_tun_guid_hashes"],
            telemetry::Extra::array({winnet::HashForeignTunGUID(kGuid)}));
  // The exact size catches both a missing field and an empty list that is written out after all.
  EXPECT_EQ(events[0].extra.size(), 14u) << "an empty list is left out: " << events[0].extra.dump();
}

TEST_F(ForeignTunPreflightTest, AnInterferingFindingBlocksWithTheInspectionsError) {
  const winnet::ForeignTunReport takeover{.level = ForeignTunLevel::kConfirmedInterfering,
                                          .code = ForeignTunCode::kRouteTakeover,
                                          .interface_count = 1};
  // Inspection and expectation share this error object, so the check below can tell whether the
  // preflight passed it on or built another one.
  const Error blocked = winnet::MakeForeignTunError(ForeignTunCode::kRouteTakeover, takeover);
  auto c = Make(InspectedOptions(kNoService, {.report = takeover, .error = blocked}));
  const winnet::ForeignTunInspection got =
      ControllerTestPeer::PreflightForeignTUN(*c, Context(), {Ip("192.0.2.41")});
  // SameAs compares identity, so an error merely with the same code or text would not do.
  EXPECT_TRUE(got.error.SameAs(blocked));
  const std::vector<telemetry::Event> events = EventsOf(*c, "foreign_tun_preflight");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].error_code, "foreign_tun_route_takeover");
}

// A server of blanks has no host, so building the destination list fails and the inspection is not
// reached. The preflight reports that as "owner unknown" instead of passing, and keeps the
// original error as the cause.
TEST_F(ForeignTunPreflightTest, AControlPlaneWithoutHostIsAnOwnerUnknownFailure) {
  auto c = Make(InspectedOptions("   ", {}));
  const winnet::ForeignTunInspection got =
      ControllerTestPeer::PreflightForeignTUN(*c, Context(), {Ip("192.0.2.41")});
  EXPECT_EQ(inspections_, 0);
  EXPECT_EQ(winnet::ForeignTunCodeOf(got.error), ForeignTunCode::kOwnerUnknown);
  EXPECT_EQ(got.error.cause().text(), "control plane host unavailable");
  EXPECT_EQ(got.report.level, ForeignTunLevel::kUnknown);
  // The report has to agree with the error: unknown level and the owner flag set, which the event
  // then repeats.
  EXPECT_TRUE(got.report.owner_unknown);
  const std::vector<telemetry::Event> events = EventsOf(*c, "foreign_tun_preflight");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].error_code, "foreign_tun_owner_unknown");
  EXPECT_EQ(events[0].extra["foreign_tun_owner_unknown"], true);
}

TEST_F(ForeignTunPreflightTest, AReleaseBeforeTheGatePassesWithoutAsking) {
  // The blank server would make the preflight fail, as in the test above. Passing with it shows
  // that the version is checked before the destinations are built.
  Options o = InspectedOptions("   ", {});
  o.engine.version = "1.9.8";
  auto c = Make(std::move(o));
  const winnet::ForeignTunInspection got =
      ControllerTestPeer::PreflightForeignTUN(*c, Context(), {Ip("192.0.2.41")});
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.report.level, ForeignTunLevel::kInactive);
  EXPECT_EQ(got.report.code, ForeignTunCode::kInactive);
  EXPECT_EQ(inspections_, 0);
  // A skipped preflight records no event, unlike one that ran and found nothing.
  EXPECT_THAT(EventsOf(*c, "foreign_tun_preflight"), IsEmpty());
}

TEST_F(ForeignTunPreflightTest, ALaptopWithoutAnotherVpnPasses) {
  win::sim::MakeLaptop();
  // The inspection is not replaced here, so the built-in one runs against the simulated laptop.
  // The loopback literal spares a name lookup.
  auto c = Make(TestOptions("http://127.0.0.1:1"));
  const winnet::ForeignTunInspection got =
      ControllerTestPeer::PreflightForeignTUN(*c, Context(), {Ip("192.0.2.41")});
  EXPECT_FALSE(got.error) << got.error.text();
  EXPECT_EQ(got.report.level, ForeignTunLevel::kInactive);
  // The level is inactive, as for the early release, but this time the preflight did run, so it
  // leaves its one event.
  ASSERT_EQ(EventsOf(*c, "foreign_tun_preflight").size(), 1u);
  EXPECT_EQ(EventsOf(*c, "foreign_tun_preflight")[0].result, "ok");
}

}  // namespace
}  // namespace vx::wifi::testing
