// The residue cleanup's decisions over scripted steps: the verdict on a
// journal left at hotspot_starting, and the idempotent stop of an owned
// hotspot.
#include "winnet/ownership/runtime_residue.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

// Scripts the steps of the residue cleanup with lambdas and checks its decisions without a
// machine. A hotspot_starting journal does not prove that the hotspot is ours, so it is cleared
// only when the hosted network is shown not to run and, in the full cleanup, no residue is seen.
// An owned hotspot is stopped only after a proof, and the reset compares SSIDs first. Counters for
// clears and stops matter as much as the error texts, since they show that a refused step did not
// act.
TEST(RuntimeResidueTest, StartingVerdicts) {
  struct Case {
    HotspotStartingObservation o;
    const char* verdict;
  };
  // Sharing that is active elsewhere does not count as residue, but a single adapter, address,
  // firewall rule or owner of UDP port 67 does.
  const Case cases[] = {
      {{.hosted = "active"}, "hosted_active"},
      {{.hosted = "inactive"}, "proven_inactive"},
      {{.hosted = "unavailable"}, "proven_inactive"},
      {{.hosted = "inactive", .active_sharing = true}, "proven_inactive"},
      {{.hosted = "inactive", .udp67_owner_present = true}, "residue_present"},
      {{.hosted = "unavailable", .hosted_adapters = 1}, "residue_present"},
      {{.hosted = "inactive", .gateway_addresses = 1}, "residue_present"},
      {{.hosted = "inactive", .firewall_rules = 1}, "residue_present"},
      {{.hosted = "unknown"}, "hosted_unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HotspotStartingVerdict(c.o), c.verdict) << c.o.hosted;
  }
}

TEST(RuntimeResidueTest, AStartingJournalIsClearedOnlyWhenProvenInactive) {
  // The count runs through the whole test: one clear after the first recovery, still one after the
  // two refusals, and two at the end.
  int clears = 0;
  JournalClear clear = [&] {
    ++clears;
    return Error();
  };
  // Wraps a fixed observation as the read step; the value is copied into the inner lambda, so the
  // temporary argument may go away.
  auto seen = [](HotspotStartingObservation o) {
    return [o]() -> Result<HotspotStartingObservation> { return o; };
  };
  EXPECT_FALSE(RecoverHotspotStartingIntent(seen({.hosted = "inactive"}), clear));
  EXPECT_EQ(clears, 1);
  // One firewall rule is enough to keep the journal, although the hosted network is inactive.
  EXPECT_EQ(
      RecoverHotspotStartingIntent(seen({.hosted = "inactive", .firewall_rules = 1}), clear).text(),
      "hotspot_starting ownership unproven; journal retained: residue_present");
  // A failed read proves nothing, so the journal is kept just as for visible residue.
  EXPECT_EQ(RecoverHotspotStartingIntent(
                [] { return Result<HotspotStartingObservation>(MakeError("boom")); }, clear)
                .text(),
            "hotspot_starting read-only recovery failed; journal retained: boom");
  EXPECT_EQ(clears, 1);

  // This recovery looks only at the hosted network's state, so its read step returns a plain state
  // and not a full observation.
  auto state = [](std::string s) { return [s]() -> Result<HostedReadOnlyState> { return s; }; };
  EXPECT_EQ(RecoverOwnedStartingIntent(state("active"), clear).text(),
            "hotspot_starting ownership unresolved: Hosted Network active");
  // "unavailable" is as good as "inactive" here: nothing can be running, and the journal may go.
  EXPECT_FALSE(RecoverOwnedStartingIntent(state("unavailable"), clear));
  EXPECT_EQ(clears, 2);
}

TEST(RuntimeResidueTest, StoppingTheOwnedHotspot) {
  struct Case {
    const char* what;
    // What the ownership proof returns: a state when the check held, or an error that must prevent
    // the stop.
    Result<HostedReadOnlyState> proof;
    Error stop;
    // The state read after the stop. It matters only when the stop failed: "active and stopped"
    // succeeds although this says active.
    Result<HostedReadOnlyState> after;
    int stops;
    const char* error;
  };
  const Error kStopFailed = MakeError("stop hostednetwork failed: boom");
  // A stop that reports failure is forgiven if the later read says inactive. Otherwise the error
  // carries both results: post_err=<nil> when the read worked, and an empty post_state when it did
  // not.
  const Case cases[] = {
      {"already inactive",
       HostedReadOnlyState("inactive"),
       {},
       HostedReadOnlyState("active"),
       0,
       ""},
      {"unavailable", HostedReadOnlyState("unavailable"), {}, HostedReadOnlyState("active"), 0, ""},
      {"active and stopped",
       HostedReadOnlyState("active"),
       {},
       HostedReadOnlyState("active"),
       1,
       ""},
      {"a failed stop that stopped anyway", HostedReadOnlyState("active"), kStopFailed,
       HostedReadOnlyState("inactive"), 1, ""},
      {"a failed stop", HostedReadOnlyState("active"), kStopFailed, HostedReadOnlyState("active"),
       1,
       "stop hotspot failed: stop hostednetwork failed: boom (post_state=active post_err=<nil>)"},
      {"a failed stop and a failed read", HostedReadOnlyState("active"), kStopFailed,
       Result<HostedReadOnlyState>(MakeError("wlan down")), 1,
       "stop hotspot failed: stop hostednetwork failed: boom (post_state= post_err=wlan down)"},
      {"not proven",
       Result<HostedReadOnlyState>(
           MakeError("active Hosted Network does not match exact ownership (count=2)")),
       {},
       HostedReadOnlyState("active"),
       0,
       "hotspot ownership proof failed: active Hosted Network does not match exact ownership "
       "(count=2)"},
  };
  for (const Case& c : cases) {
    int stops = 0;
    // The three steps are passed in order as proof, stop and later read, and only the stop has a
    // side effect to count.
    Error err = StopOwnedHotspotIdempotent([&] { return c.proof; },
                                           [&] {
                                             ++stops;
                                             return c.stop;
                                           },
                                           [&] { return c.after; });
    EXPECT_EQ(err.text(), c.error) << c.what;
    // The count tells an already inactive hotspot, with 0 stops, from one really stopped, with 1,
    // as both return no error.
    EXPECT_EQ(stops, c.stops) << c.what;
  }
}

TEST(RuntimeResidueTest, TheResetStopsOnlyTheHotspotAStartingJournalWasWrittenFor) {
  // The two journals differ only in stage, so the row for a later stage proves that the stage
  // alone rules out the stop.
  const RuntimeOwnershipJournal starting{.stage = "hotspot_starting", .ssid = "VR-Link"};
  const RuntimeOwnershipJournal owned{.stage = "hotspot_owned", .ssid = "VR-Link"};
  struct Case {
    const char* what;
    std::optional<RuntimeOwnershipJournal> journal;
    Result<HostedReadOnlyState> state;
    Result<std::string> ssid;
    Error stop;
    int stops;
    const char* error;
  };
  // The stop needs a starting journal, an active hosted network and a matching SSID, all at once.
  // If the state or the SSID cannot be read, the hotspot is left running and no error is returned,
  // because ownership is not shown.
  const Case cases[] = {
      {"no journal",
       std::nullopt,
       HostedReadOnlyState("active"),
       std::string("VR-Link"),
       {},
       0,
       ""},
      {"a later stage", owned, HostedReadOnlyState("active"), std::string("VR-Link"), {}, 0, ""},
      {"not running", starting, HostedReadOnlyState("inactive"), std::string("VR-Link"), {}, 0, ""},
      {"a state that cannot be read",
       starting,
       Result<HostedReadOnlyState>(MakeError("wlan")),
       std::string("VR-Link"),
       {},
       0,
       ""},
      {"another SSID", starting, HostedReadOnlyState("active"), std::string("Office"), {}, 0, ""},
      {"an SSID that cannot be read",
       starting,
       HostedReadOnlyState("active"),
       Result<std::string>(MakeError("wlan")),
       {},
       0,
       ""},
      {"its own", starting, HostedReadOnlyState("active"), std::string("VR-Link"), {}, 1, ""},
      {"its own, the stop refused", starting, HostedReadOnlyState("active"), std::string("VR-Link"),
       MakeError("stop hostednetwork failed: boom"), 1,
       "停止 hotspot_starting 遗留的热点: stop hostednetwork failed: boom"},
  };
  for (const Case& c : cases) {
    int stops = 0;
    const Error err = StopHotspotLeftStarting(
        c.journal, [&] { return c.state; }, [&] { return c.ssid; },
        [&] {
          ++stops;
          return c.stop;
        });
    // Only a refused stop surfaces as an error, prefixed with the text that names the leftover
    // hotspot.
    EXPECT_EQ(err.text(), c.error) << c.what;
    EXPECT_EQ(stops, c.stops) << c.what;
  }
}

}  // namespace
}  // namespace vx::winnet
