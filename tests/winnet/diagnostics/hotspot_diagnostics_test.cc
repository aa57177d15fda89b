// The hotspot diagnostics on the simulated machine: where each field comes
// from (version key, locale, services, WLAN, adapters, journals, sharing),
// what the mask names when a part cannot be read, the cached and fallback
// captures, and the bounded field map.
#include "winnet/diagnostics/hotspot_diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

using nlohmann::json;
using Mask = std::vector<std::string>;

// Runs the hotspot capture against a simulated laptop and checks where the fields of the snapshot
// come from. Tests arrange services, adapters, journals or faults first, then capture, then read
// the DiagnosticSnapshot and often its JSON form from Extra. A part that could not be read is
// named in diag_incomplete_mask rather than guessed, and the order of names there is part of what
// is compared. The later tests cover the capture from a given adapter list, the capture without a
// manager, and how Extra drops parts to stay within its byte bound.
constexpr const char* kDataFolder = "C:\\ProgramData\\VivuZaruvuVeDa";
constexpr const char* kVersionKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Creates a small journal file in the data folder. The fs calls return an error that is false on
// success, hence ASSERT_FALSE. Creation is exclusive, so a name can be planted once per simulated
// machine. A failed assertion leaves this helper but not the calling test.
void PlantFile(const std::string& name) {
  ASSERT_FALSE(fs::MkdirAll(kDataFolder));
  auto f = fs::CreateExclusive(std::string(kDataFolder) + "\\" + name);
  ASSERT_TRUE(f.ok()) << f.error().text();
  ASSERT_FALSE(f->Write("{}"));
}

// The description is what makes this a tun adapter for the classifier; the name is free, so two
// adapters can differ by name alone.
win::sim::AdapterSpec Tun(const char* name) {
  return {.friendly_name = name,
          .description = "Wintun Userspace Tunnel",
          .if_type = win::IF_TYPE_PROP_VIRTUAL,
          .hardware = false};
}

// SetUp builds a laptop that gives definite answers: the hosted network is ready and SharedAccess
// is stopped. Without such a baseline a capture could add names to the mask that a test did not
// arrange. Tests that open their own ScopedSimMachine must build the laptop again, since this
// setup belongs to the outer machine.
class HotspotDiagnosticsTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    laptop_ = win::sim::MakeLaptop();
    ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_STOPPED}));
  }
  // Polls every 5 ms until no runtime conflict phase is running, so that one started by a test
  // doesn't carry on into the next. After 30 seconds it gives up without failing the test.
  void TearDown() override {
    auto until = SteadyClock::now() + std::chrono::seconds(30);
    while (RunningRuntimeConflictPhasesForTesting() > 0 && SteadyClock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The 250 passed here comes back as appeared_after_ms in the matching record.
  DiagnosticSnapshot Capture(bool include_system, const char* match = "Hosted Network") {
    return CaptureHotspotDiagnostics(Context(), &manager_, "pre_start", match, 250, include_system,
                                     patient_);
  }

  // Helper children here (the firewall rule, active sharing) are about
  // answers, not time.
  static constexpr NativeHelperTimings kPatient{.limit = std::chrono::seconds(60)};
  win::sim::Laptop laptop_;
  WinManager manager_{{.helper_timings = kPatient}};
  // The same long limits go to the capture as to the manager, so a slow test host can't turn an
  // answer into a timeout and add a name to the mask.
  HotspotDiagnosticsOptions patient_{.firewall_limit = std::chrono::seconds(60),
                                     .helper_timings = kPatient};
};

TEST_F(HotspotDiagnosticsTest, AFullCaptureReadsTheMachine) {
  ASSERT_EQ(win::sim::SetRegistryValue(kVersionKey, "DisplayVersion", win::RegValue::Sz("22H2")),
            0u);
  ASSERT_EQ(win::sim::SetRegistryValue(kVersionKey, "UBR", win::RegValue::Dword(4291)), 0u);
  DiagnosticSnapshot s = Capture(true);
  EXPECT_EQ(s.diag_schema, "windows_hotspot_v1");
  EXPECT_EQ(s.capture_phase, "pre_start");
  ASSERT_TRUE(s.system.has_value());
  // The test plants just DisplayVersion and UBR; the remaining values come from the simulated
  // machine and from SetUp, which stopped SharedAccess.
  EXPECT_EQ(*s.system, (SystemProfile{.windows_product_name = "Windows 10 Pro",
                                      .display_version = "22H2",
                                      .build_number = 19045,
                                      .ubr = 4291,
                                      .arch = "amd64",
                                      .locale = "zh-CN",
                                      .elevated = true,
                                      .wlan_service_state = "running",
                                      .shared_access_state = "stopped"}));
  ASSERT_TRUE(s.wlan.has_value());
  EXPECT_EQ(*s.wlan, (WLANProfile{1, "yes", "inactive"}));
  // No driver records are ever gathered.
  EXPECT_EQ(s.diag_incomplete_mask, Mask{"driver_inventory"});
  EXPECT_TRUE(s.drivers.empty());
  EXPECT_EQ(s.original_adapter_count, 3);
  ASSERT_EQ(s.adapters.size(), 3u);
  // Wireless ranks first. Loopback and ethernet share the last rank and so are ordered by index,
  // which puts the loopback with index 1 ahead.
  EXPECT_EQ(s.adapters[0].type, "physical_wireless");
  EXPECT_EQ(s.adapters[0].if_index, 12u);
  EXPECT_FALSE(s.adapters[0].is_virtual);
  EXPECT_EQ(s.adapters[1].type, "loopback");  // index 1
  EXPECT_TRUE(s.adapters[1].is_virtual);
  EXPECT_EQ(s.adapters[2].type, "ethernet");
  // This manager has run no hotspot command yet, so there is no command record to report.
  EXPECT_FALSE(s.commands.has_value());
  ASSERT_TRUE(s.residue.has_value());
  EXPECT_EQ(*s.residue, ResidueProfile{.unknown_checks = {"driver_inventory"}});
  ASSERT_TRUE(s.matching.has_value());
  EXPECT_EQ(s.matching->appeared_after_ms, 250);
  // None of the laptop's three adapters carries the text "Hosted Network", although the WLAN
  // profile says the feature is available.
  EXPECT_EQ(s.matching->strict_match_count, 0);

  // In the JSON an empty driver list and an empty snapshot_timing leave their keys out, and
  // truncated appears when something was cut. unknown_checks differs: it stays as an empty array
  // when nothing is unknown, as the last check of this test shows.
  json extra = s.Extra();
  EXPECT_EQ(extra["system"]["locale"], "zh-CN");
  EXPECT_EQ(extra["residue"]["unknown_checks"], json::array({"driver_inventory"}));
  EXPECT_EQ(extra["residue"]["bitmask"], 0);
  EXPECT_FALSE(extra.contains("drivers"));
  EXPECT_FALSE(extra.contains("truncated"));
  EXPECT_FALSE(extra.contains("snapshot_timing"));

  // Without the system part: no system record and no driver mask.
  s = Capture(false);
  EXPECT_FALSE(s.system.has_value());
  EXPECT_TRUE(s.wlan.has_value());
  EXPECT_TRUE(s.diag_incomplete_mask.empty());
  EXPECT_EQ(s.Extra()["residue"]["unknown_checks"], json::array());
}

TEST_F(HotspotDiagnosticsTest, TheWLANProfileFollowsTheServiceAndTheDriver) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    WLANProfile want;
  };
  // Support and status are separate answers. A driver without support gives "no" with an unknown
  // status, an unavailable network gives "no" with its status kept, and the undefined state 7
  // makes both unknown. With the service stopped the first value drops from 1 to 0 as well.
  const Case cases[] = {
      {"service stopped",
       [] { win::sim::SetService({.name = "WlanSvc", .state = win::SERVICE_STOPPED}); },
       {0, "unknown", "unknown"}},
      {"no hosted network support",
       [] { win::sim::SetHostedNetwork({.supported = false}); },
       {1, "no", "unknown"}},
      {"unavailable",
       [] { win::sim::SetHostedNetwork({.state = win::wlan_hosted_network_unavailable}); },
       {1, "no", "unavailable"}},
      {"active",
       [] { win::sim::SetHostedNetwork({.state = win::wlan_hosted_network_active}); },
       {1, "yes", "active"}},
      {"a state Windows does not define",
       [] { win::sim::SetHostedNetwork({.state = 7}); },
       {1, "unknown", "unknown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine per case keeps one case's service or driver state out of the next.
    vx::testing::ScopedSimMachine machine;
    win::sim::MakeLaptop();
    ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
    // Must follow MakeHostedNetworkReady, which would otherwise overwrite what the case sets up.
    c.arrange();
    DiagnosticSnapshot s = Capture(false);
    ASSERT_TRUE(s.wlan.has_value());
    EXPECT_EQ(*s.wlan, c.want);
    EXPECT_EQ(s.residue->hosted_network_active, c.want.hosted_network_status == "active");
    // Handles and WLAN memory must be given back on the early ways out too, such as the stopped
    // service or the missing support, not just after a full read.
    EXPECT_EQ(win::sim::OpenWlanHandles(), 0);
    EXPECT_EQ(win::sim::OutstandingWlanMemory(), 0);
  }
}

TEST_F(HotspotDiagnosticsTest, ResidueAndItsBitmask) {
  // Replaces the stopped state from SetUp, so that sharing is asked about while its service runs.
  ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
  ASSERT_EQ(win::sim::ShareConnection(laptop_.wifi.guid, win::ICSSHARINGTYPE_PUBLIC), 0u);
  win::sim::AddAdapter(Tun("vudud"));
  win::sim::AddAdapter(Tun("vudud2"));
  PlantFile("bypass-router-state.json");
  DiagnosticSnapshot s = Capture(true);
  ASSERT_TRUE(s.residue.has_value());
  EXPECT_TRUE(s.residue->active_ics);
  EXPECT_TRUE(s.residue->bypass_journal_present);
  EXPECT_EQ(s.residue->tun_adapter_count, 2);
  EXPECT_FALSE(s.residue->ownership_journal_present);
  // 0x61 is 0x40 + 0x20 + 0x01, three bits for the three findings: active sharing, the bypass
  // journal and the tun adapters. Two tun adapters raise the count to 2 but add no further bit.
  // The JSON carries the same value as the decimal 97.
  EXPECT_EQ(s.residue->bitmask, 0x61u);
  EXPECT_EQ(s.Extra()["residue"]["bitmask"], 97);
}

TEST_F(HotspotDiagnosticsTest, OwnershipResidueUnderEachOfItsNames) {
  for (const char* name :
       {"runtime-ownership.json", "sharedaccess-state.json", "sharedaccess-dhcp-authority.json"}) {
    SCOPED_TRACE(name);
    // The file from the previous round would still be there on a shared machine and would set the
    // flag for a name the capture doesn't know.
    vx::testing::ScopedSimMachine machine;
    win::sim::MakeLaptop();
    PlantFile(name);
    DiagnosticSnapshot s = Capture(false);
    EXPECT_TRUE(s.residue->ownership_journal_present);
    // Masks out the one bit under test, so other residue on the machine can't break the check.
    EXPECT_EQ(s.residue->bitmask & kResidueOwnershipJournal, kResidueOwnershipJournal);
  }
}

TEST_F(HotspotDiagnosticsTest, WhatCannotBeSettledIsNamedInTheMask) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Mask want;
    bool active_ics_listed;
  };
  const Case cases[] = {
      {"SharedAccess start pending",
       [] {
         win::sim::SetService(
             {.name = "SharedAccess", .state = win::SERVICE_START_PENDING, .pending_queries = -1});
       },
       {"active_ics"},
       true},
      {"SharedAccess missing",
       [] { win::sim::SetService({.name = "SharedAccess", .state = 99}); },
       {"active_ics"},
       true},
      {"no gateway address count",
       [] {
         // One failing Windows call costs three entries in the mask, because the adapter
         // inventory, the gateway address and the native adapter list depend on it. The fault is
         // set for three calls, so a repeated query fails as well.
         win::sim::InjectFault(
             {.function = "GetAdaptersAddresses", .error = win::ERROR_GEN_FAILURE, .count = 3});
       },
       {"adapter_inventory", "gateway_ip", "native_adapters"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine machine;
    win::sim::MakeLaptop();
    // Comes before arrange, so that the adapter case starts from a settled sharing answer and the
    // service cases can override it.
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_STOPPED}));
    c.arrange();
    DiagnosticSnapshot s = Capture(false);
    EXPECT_EQ(s.diag_incomplete_mask, c.want);
    // The residue repeats the mask as its own list of unknown checks. An unsettled active_ics
    // reads false in the flag, so a reader needs this list to tell "no" from "not known".
    EXPECT_EQ(s.residue->unknown_checks, c.want);
    EXPECT_FALSE(s.residue->active_ics);
  }
}

TEST_F(HotspotDiagnosticsTest, NoProgramDataLeavesTheBypassJournalUnknown) {
  // Passing nullptr removes the variable. The two journals then differ: the bypass journal becomes
  // an unknown check, while the ownership journal is reported as absent and is not listed.
  vx::testing::SetEnvironment("ProgramData", nullptr);
  DiagnosticSnapshot s = Capture(false);
  EXPECT_FALSE(s.residue->ownership_journal_present);
  EXPECT_EQ(s.residue->unknown_checks, Mask{"bypass_journal"});
}

TEST_F(HotspotDiagnosticsTest, AnEndedContextFallsBackToTheAdapterList) {
  auto [ctx, cancel] = WithCancel(Context());
  // The context is ended before the capture begins. The gateway and firewall checks are given up
  // and named in the mask, yet the three adapters are still listed.
  cancel();
  DiagnosticSnapshot s =
      CaptureHotspotDiagnostics(ctx, &manager_, "process_start", "", 0, false, patient_);
  EXPECT_EQ(s.diag_incomplete_mask, (Mask{"adapter_inventory", "gateway_ip", "dhcp_firewall"}));
  EXPECT_EQ(s.adapters.size(), 3u);
  EXPECT_EQ(s.original_adapter_count, 3);
}

TEST_F(HotspotDiagnosticsTest, CommandsAndConflictDiagnosticsComeFromTheManager) {
  // Runs a real start through the manager first, since the capture takes its command records from
  // there.
  ASSERT_FALSE(manager_.StartHotspotContext(Context(), "vx-test", "password123"));
  DiagnosticSnapshot s = Capture(false);
  ASSERT_TRUE(s.commands.has_value());
  ASSERT_TRUE(s.commands->set.has_value());
  EXPECT_EQ(s.commands->set->status, "success");
  json extra = s.Extra();
  EXPECT_EQ(extra["commands"]["start"]["error_kind"], "none");
  EXPECT_TRUE(extra["commands"]["set"].contains("duration_ms"));
}

TEST_F(HotspotDiagnosticsTest, TheCachedCaptureProbesNothing) {
  // Neither adapter comes from the simulated laptop, which has three, so a count of two below
  // shows that the given list was used. The input has index 30 first, to make the sorting visible.
  std::vector<Adapter> adapters = {
      {.friendly_name = "Local Area Connection* 12",
       .description = "Microsoft Hosted Network Virtual Adapter",
       .index = 30,
       .up = true},
      {.friendly_name = "Wi-Fi", .description = "Intel(R) Wi-Fi 6 AX201", .index = 12, .up = true},
  };
  DiagnosticSnapshot s = CaptureCachedHotspotDiagnostics(
      &manager_, "post_cleanup", "Hosted Network", 40, false, adapters, "after_stop");
  EXPECT_EQ(s.snapshot_timing, "after_stop");
  EXPECT_EQ(s.diag_incomplete_mask,
            (Mask{"driver_inventory", "gateway_ip", "dhcp_firewall", "active_ics", "wlan_profile",
                  "system_profile", "residue_profile", "adapter_inventory"}));
  // These parts would need a query, so they stay unset and the mask names them.
  EXPECT_FALSE(s.system || s.wlan || s.residue || s.commands);
  ASSERT_EQ(s.adapters.size(), 2u);
  EXPECT_EQ(s.adapters[0].if_index, 12u);  // both rank first: by index
  EXPECT_FALSE(s.adapters[0].is_virtual);
  EXPECT_TRUE(s.adapters[1].is_virtual);
  // The match is found in the description of an adapter that is up, hence selected. The physical
  // Wi-Fi is no candidate, which leaves a count of 1.
  EXPECT_EQ(s.matching->strict_match_count, 1);
  EXPECT_TRUE(s.matching->selected);
  EXPECT_EQ(s.matching->candidate_count, 1);
  EXPECT_EQ(CaptureCachedHotspotDiagnostics(&manager_, "p", "", 0, true, {}, "")
                .diag_incomplete_mask.back(),
            "residue_profile");
}

// Uses no fixture and no simulated machine. Without a manager the capture returns placeholders
// such as "unknown" and names what it did not read. Asking for the system part yields six names;
// leaving it out yields eight, because the system and WLAN records are then missing too.
TEST(HotspotDiagnosticsFallbackTest, WithoutTheWindowsManagerOnlyDefaults) {
  DiagnosticSnapshot with =
      CaptureHotspotDiagnostics(Context(), nullptr, "process_start", "", 0, true);
  EXPECT_EQ(with.diag_incomplete_mask, (Mask{"adapter_inventory", "driver_inventory", "gateway_ip",
                                             "dhcp_firewall", "active_ics", "residue_profile"}));
  ASSERT_TRUE(with.system.has_value());
  EXPECT_EQ(with.system->arch, "amd64");
  EXPECT_EQ(with.system->shared_access_state, "unknown");
  EXPECT_EQ(*with.wlan, (WLANProfile{0, "unknown", "unknown"}));
  DiagnosticSnapshot without = CaptureHotspotDiagnostics(Context(), nullptr, "x", "", 0, false);
  EXPECT_FALSE(without.system || without.wlan);
  EXPECT_EQ(without.diag_incomplete_mask.size(), 8u);
  EXPECT_EQ(without.diag_incomplete_mask.back(), "system_profile");
}

// Carries 288 characters of text, so that a known number of adapters fills the byte bound: 64 of
// them hold 18432 characters before any JSON keys.
AdapterProfile BigAdapter(std::uint32_t index) {
  return {.friendly_name = std::string(128, 'n'),
          .description = std::string(160, 'd'),
          .type = "ethernet",
          .status = "up",
          .if_index = index};
}

TEST(HotspotDiagnosticsExtraTest, DriversGoFirstThenAdaptersFromTheEnd) {
  DiagnosticSnapshot s{.diag_schema = "windows_hotspot_v1", .capture_phase = "pre_start"};
  s.system = SystemProfile{};
  s.residue = ResidueProfile{};
  for (std::uint32_t i = 0; i < 64; ++i) s.adapters.push_back(BigAdapter(i + 1));
  // 200 drivers of 240 characters add 48000 to the 18432 from the adapters. Together they pass the
  // bound, while the adapters alone fit, so just drivers should go.
  for (int i = 0; i < 200; ++i) {
    s.drivers.push_back({.provider = std::string(80, 'p'), .description = std::string(160, 'w')});
  }
  s.original_adapter_count = 80;
  json extra = s.Extra();
  std::size_t size = extra.dump().size();
  EXPECT_LE(size, kHotspotDiagnosticsMaxBytes);
  EXPECT_EQ(extra["truncated"], true);
  // The recorded count of 80 is above the 64 listed and is kept. Later the list grows to 264, past
  // the recorded 80, and the larger number is reported instead.
  EXPECT_EQ(extra["original_adapter_count"], 80);
  EXPECT_EQ(extra["original_driver_count"], 200);
  ASSERT_EQ(extra["adapters"].size(), 64u);
  ASSERT_TRUE(extra.contains("drivers"));
  EXPECT_LT(extra["drivers"].size(), 200u);
  EXPECT_TRUE(extra.contains("system"));

  // Past what the adapters alone allow: no driver, adapters cut from the end.
  for (int i = 0; i < 200; ++i) s.adapters.push_back(BigAdapter(100 + i));
  extra = s.Extra();
  EXPECT_LE(extra.dump().size(), kHotspotDiagnosticsMaxBytes);
  EXPECT_FALSE(extra.contains("drivers"));
  ASSERT_TRUE(extra.contains("adapters"));
  EXPECT_LT(extra["adapters"].size(), 264u);
  // Cutting from the end keeps the first adapter, so the sort order decides what survives.
  EXPECT_EQ(extra["adapters"][0]["if_index"], 1);
  EXPECT_EQ(extra["original_adapter_count"], 264);

  // Nothing but the caller's fields fits: the optional parts go together.
  DiagnosticSnapshot huge{.diag_schema = "windows_hotspot_v1",
                          .capture_phase = std::string(60000, 'c')};
  huge.system = SystemProfile{};
  huge.adapters = {BigAdapter(1)};
  extra = huge.Extra();
  // The phase text alone is 60000 characters and can't be shortened, so the optional records are
  // dropped. The counts and the truncated mark still tell that an adapter was there.
  EXPECT_FALSE(extra.contains("system"));
  EXPECT_FALSE(extra.contains("adapters"));
  EXPECT_EQ(extra["truncated"], true);
  EXPECT_EQ(extra["original_adapter_count"], 1);
}

}  // namespace
}  // namespace vx::winnet
