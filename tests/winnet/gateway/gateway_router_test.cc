// The gateway router on the simulated machine: enable journals the old
// values and sets its own, verify proves them, and stop or recovery puts
// back exactly what was recorded, leaving alone what someone else changed
// since and keeping the journal for whatever it could not undo.
#include <gtest/gtest.h>

#include <functional>

#include "support/data_folder.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/gateway/gateway_router_fixture.h"
#include "winnet/journals/journal_fixture.h"
#include "winnet/network_guid.h"

namespace vx::winnet::testing {
namespace {

namespace sim = win::sim;

// Drives the fixture's manager_ through enable, verify, stop and recovery, and compares the
// forwarding flags, the TUN metric and IPEnableRouter before and after. The state shared between
// the calls is the simulated machine and the journal file: a successful enable leaves the five
// values of kEnabled and a journal at stage "prepared", and a complete undo moves that journal to
// "tun_cleanup_pending" without deleting it. A test that enables twice on one machine must
// therefore remove the journal in between. Refusals and failures are identified by code, stage and
// cause text. The table tests build a new machine for each case, so no case sees another's
// changes.
constexpr GatewaySettings kEnabled = {.physical_forward = true,
                                      .tun_forward = true,
                                      .tun_automatic = false,
                                      .tun_metric = 1,
                                      .ip_enable_router = 1};

// An error without a cause gives "(none)", so a failed check still prints something readable; none
// of the texts looked for here occurs in it.
std::string CauseText(const Error& err) { return err.cause() ? err.cause().text() : "(none)"; }
// Matches a part of the text, because one cause can carry several failures joined together, or a
// system error after the fixed words.
bool CauseHas(const Error& err, std::string_view text) {
  return CauseText(err).find(text) != std::string::npos;
}

// Runs the whole cycle from three starting points, so that the undo is shown to follow the journal
// and not some fixed set of defaults.
TEST_F(GatewayRouterTest, EnableThenDisablePutsBackExactlyWhatWasThere) {
  // The second baseline already has physical forwarding on and IPEnableRouter present as 0. The
  // third already holds four of the five enabled values, so a restore that simply switched
  // everything off would fail on it.
  const GatewaySettings baselines[] = {
      {},
      {.physical_forward = true, .tun_automatic = false, .tun_metric = 5, .ip_enable_router = 0},
      {.tun_forward = true, .tun_automatic = false, .tun_metric = 1, .ip_enable_router = 1},
  };
  for (const GatewaySettings& before : baselines) {
    SCOPED_TRACE(Describe(before));
    ApplyGatewaySettings(before);
    ASSERT_FALSE(Enable()) << Enable().text();
    EXPECT_EQ(ReadGatewaySettings(), kEnabled);
    LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
    ASSERT_TRUE(loaded.journal) << loaded.error.text();
    const GatewayRouterJournal& j = *loaded.journal;
    EXPECT_EQ(j.version, 2);
    EXPECT_EQ(j.stage, "prepared");
    EXPECT_EQ(j.physical_if_index, kPhysical);
    EXPECT_EQ(j.physical_guid, laptop_.wifi.adapter_name);
    EXPECT_EQ(j.tun_if_index, kGatewayTun);
    // The TUN GUID is normalised first, so only the GUID counts and not how the journal spells it.
    // The physical one is compared as text with the adapter's name.
    EXPECT_EQ(NormalizeNetworkGUID(j.tun_guid), kGatewayTunGuid);
    EXPECT_EQ(j.physical_forward_old, before.physical_forward);
    EXPECT_EQ(j.tun_forward_old, before.tun_forward);
    EXPECT_EQ(j.tun_automatic_old, before.tun_automatic);
    // The recorded number is compared only where the baseline sets a metric by hand; with an
    // automatic metric the test leaves it open.
    if (!before.tun_automatic) {
      EXPECT_EQ(j.tun_metric_old, before.tun_metric);
    }
    // Presence is recorded apart from the value, so that a stored 0, as in the second baseline,
    // can be told from no value at all when it is put back.
    EXPECT_EQ(j.ip_enable_router_present, before.ip_enable_router.has_value());
    EXPECT_FALSE(
        manager_.VerifyGatewayRouterContext(Context::Background(), preflight_, kGatewayTun));

    ASSERT_FALSE(manager_.DisableGatewayRouter(kPhysical, kGatewayTun));
    EXPECT_EQ(ReadGatewaySettings(), before);
    // The undo is complete, yet the file stays, now at a later stage; the calls below run against
    // that leftover journal.
    EXPECT_EQ(GatewayJournalStage(), "tun_cleanup_pending");
    // Done already: a second stop and a recovery change nothing.
    EXPECT_FALSE(manager_.DisableGatewayRouter(kPhysical, kGatewayTun));
    EXPECT_FALSE(manager_.RecoverGatewayRouter());
    EXPECT_EQ(ReadGatewaySettings(), before);
    // Enable refuses while a journal exists, so without this the next baseline would stop at
    // "journal_create".
    ASSERT_FALSE(RemoveGatewayRouterJournal());
  }
}

// Each case arranges one reason to refuse, then checks that both the five settings and the journal
// file are the same as just before the call.
TEST_F(GatewayRouterTest, EnableRefusesBeforeChangingAnything) {
  struct Case {
    const char* name;
    // Receives the case's own copies by reference. A case either changes what enable is told, or
    // ignores both and changes the machine itself.
    std::function<void(GatewayPreflight&, std::uint32_t&)> arrange;
    const char* code;
    const char* stage;
    const char* cause;
  };
  const Case cases[] = {
      {"TUN index 0", [](GatewayPreflight&, std::uint32_t& tun) { tun = 0; },
       "gateway_forwarding_setup", "validate_input", "invalid indices"},
      {"TUN index equal to the physical one",
       [](GatewayPreflight&, std::uint32_t& tun) { tun = kPhysical; }, "gateway_forwarding_setup",
       "validate_input", "invalid indices"},
      {"an invalid snapshot", [](GatewayPreflight& p, std::uint32_t&) { p.dns = "1.1.1.1"; },
       "gateway_forwarding_setup", "validate_input", "invalid gateway preflight network"},
      {"the adapter list cannot be read",
       [](GatewayPreflight&, std::uint32_t&) {
         sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_GEN_FAILURE});
       },
       "gateway_forwarding_setup", "adapter_inventory", "GetAdaptersAddresses"},
      {"no TUN at that index", [](GatewayPreflight&, std::uint32_t& tun) { tun = 31; },
       "gateway_forwarding_setup", "tun_adapter_missing", "gateway TUN adapter is unavailable"},
      {"the physical adapter is down",
       [](GatewayPreflight&, std::uint32_t&) {
         // An ASSERT inside the lambda leaves only the lambda. The case would carry on with the
         // adapter still up and be caught by the checks after enable.
         ASSERT_EQ(sim::SetAdapterOperStatus(kPhysical, win::IfOperStatusDown), 0u);
       },
       "gateway_forwarding_setup", "physical_adapter_down", "gateway physical adapter is down"},
      {"the TUN is down",
       [](GatewayPreflight&, std::uint32_t&) {
         ASSERT_EQ(sim::SetAdapterOperStatus(kGatewayTun, win::IfOperStatusDown), 0u);
       },
       "gateway_forwarding_setup", "tun_adapter_down", "gateway TUN adapter is down"},
      {"another adapter at the physical index",
       [](GatewayPreflight& p, std::uint32_t&) {
         p.physical_guid = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
       },
       "gateway_forwarding_setup", "physical_guid_mismatch",
       "gateway physical adapter GUID changed"},
      {"a TUN named like ours that is not the Wintun driver's",
       [](GatewayPreflight&, std::uint32_t& tun) {
         // Starts from the real TUN's spec and replaces the index, GUID, description and driver
         // properties, so the adapter is up and present but is not backed by the expected driver.
         sim::AdapterSpec fake = GatewayTunSpec();
         // Sets the adapter's index and the index passed to enable together, so enable is pointed
         // at this adapter and not at the fixture's TUN.
         fake.index = tun = 32;
         fake.guid = "00000000-1111-2222-3333-444444444444";
         fake.description = "TAP adapter";
         fake.component_id = "tap0901";
         fake.service = "tap0901";
         fake.pnp_instance_id = "ROOT\\NET\\0001";
         sim::AddAdapter(fake);
       },
       "gateway_forwarding_setup", "tun_adapter_identity",
       "gateway TUN adapter identity is unsupported"},
      {"the network devices cannot be listed",
       [](GatewayPreflight&, std::uint32_t&) {
         sim::InjectFault({.function = "SetupDiGetClassDevsExW", .error = win::ERROR_GEN_FAILURE});
       },
       "gateway_forwarding_setup", "tun_device_identity_probe",
       "enumerate present network devices: "},
      {"IPEnableRouter holding 2",
       [](GatewayPreflight&, std::uint32_t&) { SetIPEnableRouterValue(2); },
       "gateway_forwarding_setup", "router_registry_read", "invalid IPEnableRouter value"},
      {"a journal already there",
       [](GatewayPreflight&, std::uint32_t&) {
         // This journal has version 1 while enable writes version 2. It blocks the enable all the
         // same, and the file comparison at the end of the loop shows that it is not overwritten.
         testing::WritePrivateRaw(
             *GatewayRouterJournalPath(),
             R"({"version":1,"stage":"prepared","physical_if_index":7,"physical_guid":"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}","tun_if_index":34,"tun_guid":"{6B29FC40-CA47-1067-B31D-00DD010662DA}","physical_forward_old":false,"tun_forward_old":false,"tun_metric_old":0,"tun_automatic_old":true,"ip_enable_router_present":false,"ip_enable_router_old":0,"created_at":"2026-12-15T19:14:44.5Z"})");
       },
       "gateway_ownership_journal", "journal_create", "gateway router journal already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new machine must exist before SetUp is called, since SetUp prepares the machine in force
    // at that moment; the fixture's automatic SetUp ran on the outer one.
    vx::testing::ScopedSimMachine machine;
    SetUp();
    GatewayPreflight preflight = preflight_;
    std::uint32_t tun = kGatewayTun;
    c.arrange(preflight, tun);
    // Taken after arrange, because a case may itself change a setting: with IPEnableRouter holding
    // 2, the refusal must leave that 2 in place.
    const GatewaySettings before = ReadGatewaySettings();
    // Works with or without a file, so one comparison covers both "no journal was created" and
    // "the existing journal was not touched".
    auto journal_before = vx::testing::ReadFileIfAny(*GatewayRouterJournalPath());
    Error err = manager_.EnableGatewayRouterContext(Context::Background(), preflight, tun);
    // Clears what the case injected before the machine is read again, so that the later checks see
    // its real state.
    sim::ClearFaults();
    ASSERT_TRUE(err);
    EXPECT_EQ(GatewayCodeOf(err), c.code);
    EXPECT_EQ(GatewayStageOf(err), c.stage);
    EXPECT_TRUE(CauseHas(err, c.cause)) << CauseText(err);
    EXPECT_EQ(ReadGatewaySettings(), before);
    EXPECT_EQ(vx::testing::ReadFileIfAny(*GatewayRouterJournalPath()), journal_before);
  }
}

// Breaks enable at each of its writes in turn. The journal is already on disk by then, and a
// normal stop must be able to undo whatever part was done.
TEST_F(GatewayRouterTest, AFailedEnableLeavesItsJournalForTheStop) {
  struct Case {
    const char* call;
    std::string argument;
    // How many matching calls go through before the one that fails. It is needed because the TUN's
    // interface entry is written twice, first for forwarding and then for the metric.
    int pass;
    const char* stage;
  };
  const Case cases[] = {
      {"RegSetValueExW", "IPEnableRouter", 0, "router_registry_write"},
      {"SetIpInterfaceEntry", std::to_string(kPhysical), 0, "physical_forwarding_set"},
      {"SetIpInterfaceEntry", std::to_string(kGatewayTun), 0, "tun_forwarding_set"},
      {"SetIpInterfaceEntry", std::to_string(kGatewayTun), 1, "tun_metric_set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    vx::testing::ScopedSimMachine machine;
    SetUp();
    const GatewaySettings before = ReadGatewaySettings();
    // A fault with a count but no error lets that many calls pass. For "tun_metric_set" the pass
    // is 1: the first write to the TUN's entry, forwarding, uses it up, and the second, the
    // metric, meets the access denied fault injected next.
    if (c.pass > 0) sim::InjectFault({.function = c.call, .argument = c.argument, .count = c.pass});
    sim::InjectFault(
        {.function = c.call, .argument = c.argument, .error = win::ERROR_ACCESS_DENIED});
    Error err = Enable();
    EXPECT_EQ(GatewayCodeOf(err), "gateway_forwarding_setup");
    EXPECT_EQ(GatewayStageOf(err), c.stage);
    EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED)) << err.text();
    EXPECT_EQ(GatewayJournalStage(), "prepared");
    // The stop meets a mixture of values that enable had set and values it never reached. Those
    // still as recorded must count as done, otherwise the journal could not move on. The injected
    // failure was spent by the enable, so nothing is cleared here.
    ASSERT_FALSE(manager_.DisableGatewayRouter(kPhysical, kGatewayTun));
    EXPECT_EQ(ReadGatewaySettings(), before);
    EXPECT_EQ(GatewayJournalStage(), "tun_cleanup_pending");
  }
}

// After a good enable each case disturbs one thing, and verify must name that thing by its stage.
// The code is the verify one even where stage and cause match those of enable, as for a missing
// TUN.
TEST_F(GatewayRouterTest, VerifyNamesTheSettingThatIsNotInPlace) {
  struct Case {
    const char* name;
    std::function<void()> change;
    // The index handed to verify; only the first case passes 0, to be refused as input before any
    // setting is looked at.
    std::uint32_t tun;
    const char* stage;
    const char* cause;
  };
  // The two metric cases share a stage: the metric must be both manual and exactly 1, so automatic
  // mode fails just as a manual 2 does.
  const Case cases[] = {
      {"no TUN index", [] {}, 0, "verify_input", "invalid verification input"},
      {"physical forwarding off", [] { SetForwarding(kPhysical, false); }, kGatewayTun,
       "physical_forwarding_verify", "physical forwarding is disabled"},
      {"TUN forwarding off", [] { SetForwarding(kGatewayTun, false); }, kGatewayTun,
       "tun_forwarding_verify", "TUN forwarding is disabled"},
      {"TUN metric automatic", [] { SetTunMetric(true, 0); }, kGatewayTun, "tun_metric_verify",
       "TUN metric mismatch"},
      {"TUN metric 2", [] { SetTunMetric(false, 2); }, kGatewayTun, "tun_metric_verify",
       "TUN metric mismatch"},
      {"IPEnableRouter 0", [] { SetIPEnableRouterValue(0); }, kGatewayTun, "router_registry_verify",
       "IPEnableRouter mismatch"},
      {"the TUN gone", [] { ASSERT_EQ(sim::RemoveAdapter(kGatewayTun), 0u); }, kGatewayTun,
       "tun_adapter_missing", "gateway TUN adapter is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine machine;
    SetUp();
    ASSERT_FALSE(Enable());
    // Comes after enable has succeeded, so the error can only stem from this change or from the
    // index given.
    c.change();
    Error err = manager_.VerifyGatewayRouterContext(Context::Background(), preflight_, c.tun);
    EXPECT_EQ(GatewayCodeOf(err), "gateway_forwarding_verify");
    EXPECT_EQ(GatewayStageOf(err), c.stage);
    EXPECT_TRUE(CauseHas(err, c.cause)) << CauseText(err);
  }
}

// The undo writes a value only if it still is what enable set. Anything that is neither that nor
// the recorded value belongs to someone else: it is reported and kept, while the other settings
// are still restored.
TEST_F(GatewayRouterTest, AValueSomeoneElseChangedIsLeftAloneAndTheJournalKept) {
  struct Case {
    const char* name;
    GatewaySettings before;
    std::function<void()> change;
    const char* stage;
    const char* cause;
    GatewaySettings after;
  };
  // Physical forwarding starts on deliberately. Recorded value and enabled value are then both
  // "on", so a later "off" matches neither and counts as foreign. Had it started off, "off" would
  // equal the recorded value and pass as already undone.
  const GatewaySettings base{.physical_forward = true, .tun_automatic = false, .tun_metric = 5};
  // Each expected result is the baseline with just the foreign value changed, which also proves
  // that the remaining settings went back.
  GatewaySettings left_off = base;
  left_off.physical_forward = false;
  GatewaySettings metric_7 = base;
  metric_7.tun_automatic = false;
  // Three different numbers are in play: 5 is recorded, 1 is set by enable and 7 is found at the
  // stop. Since 7 is not 1, the recorded 5 must not be written over it.
  metric_7.tun_metric = 7;
  GatewaySettings router_0 = base;
  // The baseline names no value and enable writes 1, so a 0 found later is a foreign value. It
  // must be neither deleted nor replaced.
  router_0.ip_enable_router = 0;
  const Case cases[] = {
      {"physical forwarding switched off", base, [] { SetForwarding(kPhysical, false); },
       "physical_forwarding_restore",
       "restore physical forwarding: forwarding no longer matches gateway-owned value", left_off},
      {"TUN metric set to 7", base, [] { SetTunMetric(false, 7); }, "tun_metric_restore",
       "restore TUN metric: TUN metric no longer matches gateway-owned value", metric_7},
      {"IPEnableRouter set to 0", base, [] { SetIPEnableRouterValue(0); },
       "router_registry_restore",
       "restore IPEnableRouter: IPEnableRouter no longer matches gateway-owned value", router_0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine machine;
    SetUp();
    ApplyGatewaySettings(c.before);
    ASSERT_FALSE(Enable());
    c.change();
    Error err = manager_.DisableGatewayRouter(kPhysical, kGatewayTun);
    EXPECT_EQ(GatewayCodeOf(err), "gateway_cleanup_failed");
    EXPECT_EQ(GatewayStageOf(err), c.stage);
    EXPECT_TRUE(CauseHas(err, c.cause)) << CauseText(err);
    EXPECT_EQ(ReadGatewaySettings(), c.after);
    EXPECT_EQ(GatewayJournalStage(), "prepared");
  }
}

// Two undo steps fail here and one between them succeeds, which shows that a failure does not cut
// the sequence short.
TEST_F(GatewayRouterTest, EveryUndoStepRunsAndTheFirstFailureNamesTheStage) {
  ASSERT_FALSE(Enable());
  SetForwarding(kPhysical, false);  // it was off before: already as recorded
  // Hits just the first write to the TUN's entry, the forwarding. The metric goes through the same
  // function for the same adapter afterwards and succeeds.
  sim::InjectFault({.function = "SetIpInterfaceEntry",
                    .argument = std::to_string(kGatewayTun),
                    .error = win::ERROR_ACCESS_DENIED});
  // Taking the value away makes the IPEnableRouter undo fail as well, giving a second failure
  // whose text must be joined to the first.
  SetIPEnableRouterValue(std::nullopt);
  Error err = manager_.DisableGatewayRouter(kPhysical, kGatewayTun);
  // The TUN forwarding step runs before the registry step, so it gives the stage; the later
  // failure appears only in the cause.
  EXPECT_EQ(GatewayStageOf(err), "tun_forwarding_restore");
  EXPECT_TRUE(CauseHas(err, "restore TUN forwarding: ")) << CauseText(err);
  EXPECT_TRUE(CauseHas(err, "restore IPEnableRouter: ")) << CauseText(err);
  // The metric was still put back after the forwarding failed.
  GatewaySettings now = ReadGatewaySettings();
  EXPECT_TRUE(now.tun_automatic);
  // Still on, as enable left it, because the write that would have switched it off was refused.
  EXPECT_TRUE(now.tun_forward);
  EXPECT_EQ(GatewayJournalStage(), "prepared");
}

// The journal records both index and GUID. The GUID decides which adapter is meant, so a changed
// index does not stop the undo, and a TUN that no longer exists has nothing left to undo.
TEST_F(GatewayRouterTest, TeardownFindsItsAdaptersByGUID) {
  const GatewaySettings before = ReadGatewaySettings();
  // The TUN gone before the stop: the rest is undone and the journal moves on.
  ASSERT_FALSE(Enable());
  ASSERT_EQ(sim::RemoveAdapter(kGatewayTun), 0u);
  ASSERT_FALSE(manager_.DisableGatewayRouter(kPhysical, kGatewayTun));
  EXPECT_EQ(ReadGatewaySettings(kPhysical, kGatewayTun), before);
  EXPECT_EQ(GatewayJournalStage(), "tun_cleanup_pending");
  // The second half enables again on the same machine, which the finished journal would block.
  ASSERT_FALSE(RemoveGatewayRouterJournal());

  // After a restart the physical adapter has another index.
  sim::AddAdapter(GatewayTunSpec());
  ASSERT_FALSE(Enable());
  // The journal still names the old index, and no adapter is there now. Recovery has to find the
  // adapter at 40 through its GUID.
  ASSERT_EQ(sim::SetAdapterIndex(kPhysical, 40), 0u);
  ASSERT_FALSE(manager_.RecoverGatewayRouter());
  EXPECT_EQ(ReadGatewaySettings(40, kGatewayTun), before);
  EXPECT_EQ(GatewayJournalStage(), "tun_cleanup_pending");
}

// Differs from the restart case in that the old index is now taken by a stranger. This conflict
// stops the whole undo, even for the TUN and IPEnableRouter, which are not in doubt.
TEST_F(GatewayRouterTest, AnotherAdapterAtTheJournalsIndexHoldsBackEverything) {
  ASSERT_FALSE(Enable());
  ASSERT_EQ(sim::SetAdapterIndex(kPhysical, 40), 0u);
  sim::AdapterSpec other;
  other.index = kPhysical;
  other.addresses = {{.address = "192.168.9.2", .prefix_length = 24}};
  sim::AddAdapter(other);
  Error err = manager_.RecoverGatewayRouter();
  EXPECT_EQ(GatewayStageOf(err), "cleanup_adapter_identity");
  EXPECT_TRUE(CauseHas(err, "gateway teardown adapter identity unavailable or changed"));
  // Read at index 40, where the real adapter now is: all five enabled values are still in place,
  // so nothing was undone in part.
  EXPECT_EQ(ReadGatewaySettings(40, kGatewayTun), kEnabled);
  EXPECT_EQ(GatewayJournalStage(), "prepared");
}

// A missing physical adapter is an error, unlike a missing TUN, because it may return with
// forwarding still on. The TUN and registry values are restored at once and the journal waits for
// the rest.
TEST_F(GatewayRouterTest, AnUnpluggedPhysicalAdapterHoldsBackOnlyItsOwnForwarding) {
  const GatewaySettings before = ReadGatewaySettings();
  ASSERT_FALSE(Enable());
  ASSERT_EQ(sim::RemoveAdapter(kPhysical), 0u);
  Error err = manager_.RecoverGatewayRouter();
  EXPECT_EQ(GatewayCodeOf(err), "gateway_cleanup_failed");
  EXPECT_EQ(GatewayStageOf(err), "cleanup_adapter_identity");
  EXPECT_TRUE(CauseHas(err, "gateway physical adapter is unavailable")) << CauseText(err);
  GatewaySettings now = ReadGatewaySettings();
  EXPECT_EQ(now.tun_forward, before.tun_forward);
  EXPECT_EQ(now.tun_automatic, before.tun_automatic);
  EXPECT_EQ(now.ip_enable_router, before.ip_enable_router);
  EXPECT_EQ(GatewayJournalStage(), "prepared");

  // Plugged in again: what is left is undone and the journal moves on.
  sim::AdapterSpec wifi = sim::WifiAdapterSpec();
  wifi.index = kPhysical;
  // The same GUID makes this the adapter the journal names; a new one at that index would be taken
  // for a stranger.
  wifi.guid = laptop_.wifi.guid;
  // Forwarding is on, as enable left it, so the undo finds the value it owns and may switch it
  // off.
  wifi.ipv4_forwarding = 1;
  sim::AddAdapter(wifi);
  // The TUN and registry values were put back by the first recovery. This run must accept them as
  // done and finish only the physical adapter.
  ASSERT_FALSE(manager_.RecoverGatewayRouter());
  EXPECT_EQ(ReadGatewaySettings(), before);
  EXPECT_EQ(GatewayJournalStage(), "tun_cleanup_pending");
}

TEST_F(GatewayRouterTest, AnUndoThatCompletedIsSuccessPastItsDeadline) {
  // With a limit of zero the deadline has passed as soon as the teardown starts. This manager
  // undoes what manager_ enabled, since the two meet through the journal and the machine.
  WinManager late({.gateway_teardown_limit = SteadyDuration::zero()});
  const GatewaySettings before = ReadGatewaySettings();
  ASSERT_FALSE(Enable());
  EXPECT_FALSE(late.DisableGatewayRouter(kPhysical, kGatewayTun));
  EXPECT_EQ(ReadGatewaySettings(), before);
  EXPECT_EQ(GatewayJournalStage(), "tun_cleanup_pending");

  // One that failed reports the deadline too.
  ASSERT_FALSE(RemoveGatewayRouterJournal());
  ASSERT_FALSE(Enable());
  // Makes the metric undo fail on a foreign value, so that the error holds a real failure beside
  // the deadline.
  SetTunMetric(false, 7);
  Error err = late.RecoverGatewayRouter();
  EXPECT_EQ(GatewayStageOf(err), "tun_metric_restore");
  // The deadline is found within the error, while the stage still names the step that failed.
  EXPECT_TRUE(Is(err, DeadlineExceeded())) << err.text();
}

TEST_F(GatewayRouterTest, StopAndRecoveryRefuseAJournalTheyCannotTrust) {
  ASSERT_FALSE(Enable());
  // The stop's indices must agree with the journal. One that is off by one is refused before
  // anything is undone, as the unchanged settings show.
  Error err = manager_.DisableGatewayRouter(kPhysical, kGatewayTun + 1);
  EXPECT_EQ(GatewayStageOf(err), "cleanup_input");
  EXPECT_EQ(CauseText(err), "gateway teardown indices do not match journal");
  EXPECT_EQ(ReadGatewaySettings(), kEnabled);

  // The TUN it names is no longer the Wintun driver's.
  ASSERT_EQ(sim::RemoveAdapter(kGatewayTun), 0u);
  // Only the description and driver properties differ from the real TUN, so the driver's identity
  // is the one thing that can give it away.
  sim::AdapterSpec impostor = GatewayTunSpec();
  impostor.description = "TAP adapter";
  impostor.component_id = "tap0901";
  impostor.service = "tap0901";
  impostor.pnp_instance_id = "ROOT\\NET\\0001";
  sim::AddAdapter(impostor);
  err = manager_.RecoverGatewayRouter();
  EXPECT_EQ(GatewayStageOf(err), "cleanup_adapter_identity");
  EXPECT_TRUE(CauseHas(err, "gateway teardown TUN ownership proof failed")) << CauseText(err);
  // Physical forwarding is still on although that adapter is unchanged: the doubt about the TUN
  // holds back the whole undo.
  EXPECT_TRUE(ReadGatewaySettings().physical_forward);

  // JSON cut off in the middle. Recovery must report a journal it cannot read, and must not treat
  // it like an absent one, which counts as success.
  vx::testing::WriteRaw(*GatewayRouterJournalPath(), "{\"version\":");
  err = manager_.RecoverGatewayRouter();
  EXPECT_EQ(GatewayCodeOf(err), "gateway_cleanup_failed");
  EXPECT_EQ(GatewayStageOf(err), "journal_load");
  EXPECT_TRUE(CauseHas(err, "gateway router journal is corrupt: ")) << CauseText(err);
}

// Both calls succeed without a journal, so a stop can be issued even if nothing was ever enabled.
// The indices given to the stop have nothing to be compared with.
TEST_F(GatewayRouterTest, NoJournalIsNothingToUndo) {
  EXPECT_FALSE(manager_.RecoverGatewayRouter());
  EXPECT_FALSE(manager_.DisableGatewayRouter(kPhysical, kGatewayTun));
}

}  // namespace
}  // namespace vx::winnet::testing
