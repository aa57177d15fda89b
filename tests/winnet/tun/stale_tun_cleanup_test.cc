// The stale-TUN cleanup end to end on a simulated machine: a journal
// proves the device the product's, the tun-cleanup helper child removes
// it, nothing may be left, and the journal is retired. Every refusal
// leaves devices and journals as they were.
#include "winnet/tun/stale_tun_cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "base/json.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/devices/device_testing.h"
#include "winnet/helpers/native_helper_testing.h"
#include "winnet/manager.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/tun/foreign_tun_guid_hash.h"
#include "winnet/tun/stale_tun_fixture.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::winnet {
namespace {

using namespace testing;
using win::sim::NetDeviceInstanceIds;

// Keeps the order of the listing, so the expectations fix the order as well as the names.
std::vector<std::string> Names(const std::vector<Adapter>& adapters) {
  std::vector<std::string> out;
  for (const Adapter& a : adapters) out.push_back(a.friendly_name);
  return out;
}

// The device counts in these tests start from the laptop, which has two network devices. So 2
// means that no TUN device is left, 3 that one is there, and 4 that there are two. Its loopback
// interface appears among the adapters but not among the devices.
class StaleTunCleanupTest : public JournalTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
  void TearDown() override {
    // A child the parent let go of must not outlive the machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 milliseconds for at most 60 seconds. If the time runs out, the assertion
    // leaves TearDown and the check below is skipped.
    while (RunningNativeHelperWatchersForTesting() > 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "a helper's waiting task never ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The parent's own checks close every device-information set.
    EXPECT_EQ(win::sim::OpenDevInfoSets(), 0);
  }

  // The refusal or failure code, checked against the report.
  static std::optional<ForeignTunCode> CodeOf(const StaleTunCleanup& r) {
    // Both lookups search the whole chain, so the code is also found under a wrapping error. An
    // error without a record gives nullopt, which the tests compare directly with "no refusal".
    auto code = ForeignTunCodeOf(r.error);
    auto report = ForeignTunReportOf(r.error);
    if (code && report) {
      EXPECT_EQ(report->code, *code);
    }
    return code;
  }
};

TEST_F(StaleTunCleanupTest, MarkerMustBeTheProducts) {
  AddWintunAdapter("vudud", kTunGuid);
  PlantBypassPending();
  // The journal planted above would allow the removal, so the marker alone causes these refusals.
  // "vudud1" would do as an adapter's name, but as a marker only the bare word is accepted.
  for (const char* marker : {"vudud1", "", "wintun", "vudu"}) {
    StaleTunCleanup r = CleanupStaleTun(marker);
    EXPECT_TRUE(Is(r.error, UnsupportedTunCleanupMarker())) << marker;
    EXPECT_TRUE(r.adapters.empty());
    EXPECT_EQ(NetDeviceInstanceIds().size(), 3u);
    EXPECT_TRUE(ReadFileIfAny(kBypassPath));
  }
  // Case and surrounding blanks are ignored here, tabs included. The cleanup then really runs, and
  // the devices go from 3 to 2.
  StaleTunCleanup r = CleanupStaleTun("  VUDUD\t");
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  EXPECT_EQ(NetDeviceInstanceIds().size(), 2u);
}

TEST_F(StaleTunCleanupTest, NothingToRemove) {
  // There is no journal either. Proof of ownership is needed only when there is something to
  // remove.
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_TRUE(r.adapters.empty());
  EXPECT_EQ(NetDeviceInstanceIds().size(), 2u);
}

TEST_F(StaleTunCleanupTest, RefusesWithoutProof) {
  AddWintunAdapter("vudud", kTunGuid);
  // No journal was planted. The name and the driver both fit, but without a journal that is not
  // enough to remove the device.
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kOwnerUnknown);
  EXPECT_TRUE(Is(r.error, ProductTunOwnershipUnavailable()));
  // A refusal still lists the adapters it concerns, so the caller can show what stands in the way.
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  EXPECT_EQ(ForeignTunReportOf(r.error)->guid_hashes,
            std::vector<std::string>{HashForeignTunGUID(kTunGuid)});
  EXPECT_TRUE(ForeignTunReportOf(r.error)->owner_unknown);
  EXPECT_EQ(NetDeviceInstanceIds().size(), 3u);
}

TEST_F(StaleTunCleanupTest, RefusesTwoJournalsOfDifferentDevices) {
  AddWintunAdapter("vudud", kTunGuid);
  PlantBypassPending();
  // The two journals name different GUIDs. Neither is preferred, not even the one that matches the
  // adapter, and both files stay.
  PlantGatewayPending(kOtherTunGuid);
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kOwnerUnknown);
  EXPECT_TRUE(Is(r.error, MultipleProductTunOwnershipJournals()));
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  EXPECT_TRUE(ReadFileIfAny(kBypassPath));
  EXPECT_TRUE(ReadFileIfAny(kGatewayPath));
  EXPECT_EQ(NetDeviceInstanceIds().size(), 3u);
}

TEST_F(StaleTunCleanupTest, RefusesAnAdapterOfAnotherGUID) {
  AddWintunAdapter("vudud", kTunGuid);
  AddWintunAdapter("vudud1", kOtherTunGuid);
  // Proves the first adapter but not the second. The cleanup does not remove just the part it can
  // prove: one unproved candidate stops it before anything is changed.
  PlantBypassPending();
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kOwnerUnknown);
  // No call failed here, so the refusal has no cause. This tells it apart from a missing or
  // unusable proof.
  EXPECT_FALSE(r.error.cause()) << r.error.cause().text();
  EXPECT_EQ(Names(r.adapters), (std::vector<std::string>{"vudud", "vudud1"}));
  EXPECT_TRUE(ReadFileIfAny(kBypassPath));
  EXPECT_EQ(NetDeviceInstanceIds().size(), 4u);
}

TEST_F(StaleTunCleanupTest, RefusesAPhantomOfAnotherGUID) {
  AddWintunAdapter("vudud", kTunGuid);
  // A phantom is a device that is installed but not present. It does not appear among the
  // adapters, so only the search through the devices can find it, and it blocks the cleanup just
  // as a live adapter does.
  AddWintunPhantom("vudud7", kOtherTunGuid);
  PlantGatewayPending();
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kOwnerUnknown);
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  EXPECT_TRUE(ReadFileIfAny(kGatewayPath));
  EXPECT_EQ(NetDeviceInstanceIds().size(), 4u);
}

// The engine's journal, written before its adapter existed, as the next
// run's cleanup finds it, alone or beside a router's.
TEST_F(StaleTunCleanupTest, EngineJournalTable) {
  struct Case {
    const char* what;
    // A function and not a finished file, because the journal has to be written on the machine
    // that the loop sets up for each case.
    std::function<void()> plant;
    bool adapter;  // the dead run's adapter, of kTunGuid, is there
    std::optional<ForeignTunCode> refusal;
    const Error* cause;  // of a refusal; nullptr: none
    // Compared with everything in the data folder, so a leftover file is noticed as well as a
    // missing one.
    std::set<std::string> journals_left;
  };
  const Case cases[] = {
      {"journal without an adapter",
       [] { PlantTunAdapterJournal(); },
       false,
       std::nullopt,
       nullptr,
       {}},
      {"journal of its adapter", [] { PlantTunAdapterJournal(); }, true, std::nullopt, nullptr, {}},
      {"engine and bypass journals naming one adapter",
       [] {
         // The same GUID as the bypass journal's, spelled in lower case without braces. Two
         // journals that agree count as one proof, and both are retired.
         PlantTunAdapterJournal("6b29fc40-ca47-1067-b31d-00dd010662da");
         PlantBypassPending();
       },
       true,
       std::nullopt,
       nullptr,
       {}},
      {"journal naming another adapter",
       [] { PlantTunAdapterJournal(kOtherTunGuid); },
       true,
       ForeignTunCode::kOwnerUnknown,
       nullptr,
       {"tun-adapter-state.json"}},
      {"damaged journal",
       [] { WriteRaw(kTunAdapterPath, "{\"version\":1,"); },
       true,
       ForeignTunCode::kOwnerUnknown,
       &ProductTunOwnershipUnavailable(),
       {"tun-adapter-state.json"}},
      {"damaged journal beside a bypass proof",
       [] {
         // An empty file counts as damaged, not as absent. The bypass journal would be proof
         // enough on its own, but a journal that cannot be read might name another device, so the
         // cleanup refuses.
         WriteRaw(kTunAdapterPath, "");
         PlantBypassPending();
       },
       true,
       ForeignTunCode::kOwnerUnknown,
       &ProductTunOwnershipUnavailable(),
       {"tun-adapter-state.json", "bypass-router-state.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vx::testing::ScopedSimMachine machine;
    // SetUp made its laptop on the fixture's machine. This one starts empty and needs its own.
    win::sim::MakeLaptop();
    if (c.adapter) AddWintunAdapter("vudud", kTunGuid);
    c.plant();
    StaleTunCleanup r = CleanupStaleTun("vudud");
    EXPECT_EQ(CodeOf(r), c.refusal) << r.error.text();
    if (c.cause != nullptr) {
      EXPECT_TRUE(Is(r.error, *c.cause)) << r.error.text();
    } else if (c.refusal) {
      EXPECT_FALSE(r.error.cause()) << r.error.cause().text();
    }
    // The list shows what was found before the removal, so it names the adapter after a success as
    // well.
    EXPECT_EQ(Names(r.adapters),
              c.adapter ? std::vector<std::string>{"vudud"} : std::vector<std::string>{});
    EXPECT_EQ(DataFolderNames(), c.journals_left);
    // A device may remain only after a refusal. If the cleanup succeeds, the count must be back at
    // the laptop's 2.
    const bool stays = c.adapter && c.refusal;
    EXPECT_EQ(NetDeviceInstanceIds().size(), stays ? 3u : 2u);
    EXPECT_EQ(FindAdapter("vudud").ok(), stays);
  }
}

TEST_F(StaleTunCleanupTest, RetiresAnAuthorityWithNothingLeft) {
  // The journal has outlived its device. There is nothing to remove, but the journal must still
  // go, or the next run would find it again.
  PlantBypassPending();
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_TRUE(r.adapters.empty());
  EXPECT_FALSE(ReadFileIfAny(kBypassPath));
}

TEST_F(StaleTunCleanupTest, RemovesTheOwnedAdapterInTheHelper) {
  AddWintunAdapter("vudud", kTunGuid);
  PlantBypassPending();
  // The same cleanup reached through the manager, without a replacement for the removal step.
  StaleTunCleanup r = New()->CleanupStaleTun("vudud");
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  EXPECT_EQ(Names(*ListAdapters()),
            (std::vector<std::string>{"Wi-Fi", "Ethernet", "Loopback Pseudo-Interface 1"}));
  EXPECT_EQ(NetDeviceInstanceIds().size(), 2u);
  EXPECT_FALSE(ReadFileIfAny(kBypassPath));
}

TEST_F(StaleTunCleanupTest, RemovesADeviceThatIsNotPresent) {
  AddWintunPhantom("vudud", kTunGuid);
  PlantGatewayPending();
  // This entry returns just an error, and an empty one means success. The journal proves a device
  // that no adapter listing would show, and the device is removed all the same.
  EXPECT_FALSE(New()->ForceRemoveTunAdapter("vudud"));
  EXPECT_EQ(NetDeviceInstanceIds().size(), 2u);
  EXPECT_FALSE(ReadFileIfAny(kGatewayPath));
}

TEST_F(StaleTunCleanupTest, LeavesTheModernJournalToItsBackend) {
  AddWintunAdapter("vudud", kTunGuid);
  // The GUID under "owned" is the only proof here that the adapter is the product's.
  const std::string modern =
      DumpJson(nlohmann::ordered_json{{"version", 2},
                                      {"product", "VivuZaruvuVeDa/modern-hotspot"},
                                      {"backend", "windows_mobile_hotspot"},
                                      {"generation", 1700000000987654321u},
                                      {"attempt_id", "fedcba9876543210fedcba9876543210"},
                                      {"stage", "stopping"},
                                      {"owned", {{"tun_adapter_guid", kTunGuid}}}});
  WriteRaw(kModernPath, modern);
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  // The journal serves as proof but is not retired. It must still be there, character for
  // character, because its backend needs it to finish its own work.
  EXPECT_EQ(ReadFileIfAny(kModernPath), modern);
}

TEST_F(StaleTunCleanupTest, AFailedRemovalIsStopDenied) {
  auto tun = AddWintunAdapter("vudud", kTunGuid);
  AddWintunAdapter("vudud-other-name", kOtherTunGuid);  // no TUN by name: not concerned
  PlantBypassPending();
  ASSERT_EQ(win::sim::FailNetDeviceRemoval(WintunInstanceId(kTunGuid), win::ERROR_ACCESS_DENIED),
            0u);
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kStopDenied);
  // The owner was proved; it is the removal that failed. So the report must not claim that the
  // owner is unknown.
  EXPECT_FALSE(ForeignTunReportOf(r.error)->owner_unknown);
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  // The cause tells which step failed, and the search for a part of the text leaves its exact
  // wording open.
  EXPECT_NE(r.error.cause().text().find("tun cleanup"), std::string::npos)
      << r.error.cause().text();
  // The laptop's two devices and both adapters: nothing was removed.
  EXPECT_EQ(NetDeviceInstanceIds().size(), 4u);
  EXPECT_TRUE(ReadFileIfAny(kBypassPath));
}

TEST_F(StaleTunCleanupTest, ADeviceTheHelperCannotRemoveIsStopDenied) {
  AddWintunAdapter("vudud", kTunGuid);
  PlantBypassPending();
  // The device stays although its removal was asked for. Here the helper itself does not report
  // success, which gives kStopDenied. When the helper claims success and the parent finds the
  // device, the code is kPostcheckFailed instead.
  ASSERT_EQ(win::sim::KeepNetDeviceOnRemoval(WintunInstanceId(kTunGuid)), 0u);
  StaleTunCleanup r = CleanupStaleTun("vudud");
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kStopDenied);
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  EXPECT_TRUE(ReadFileIfAny(kBypassPath));
}

TEST_F(StaleTunCleanupTest, PostCheckFailures) {
  struct Case {
    const char* what;
    // Takes the place of the removal step, so that a case can decide what the helper reports and
    // what goes wrong after it.
    std::function<TunCleanupRun(const Context&, const TunCleanupAuthority&)> remove;
    bool removed;  // the device is gone afterwards
  };
  const Case cases[] = {
      // The helper says it removed the device, yet it is still there.
      {"device survives",
       [](const Context&, const TunCleanupAuthority&) { return TunCleanupRun{.removed = 1}; },
       false},
      {"listing fails afterwards",
       [](const Context& ctx, const TunCleanupAuthority& authority) {
         // The real removal runs first and the fault is planted after it. The listing at the start
         // of the cleanup has already succeeded by then, so only the check afterwards fails.
         TunCleanupRun run = CleanupTunDevicesNativeIsolated(ctx, authority);
         win::sim::InjectFault(
             {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY});
         return run;
       },
       true},
  };
  for (const Case& c : cases) {
    AddWintunAdapter("vudud", kTunGuid);
    PlantBypassPending();
    StaleTunCleanup r = CleanupStaleTun("vudud", {.remove = c.remove});
    EXPECT_EQ(CodeOf(r), ForeignTunCode::kPostcheckFailed) << c.what;
    EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"}) << c.what;
    // The journal may go only when it is shown that nothing is left. In the second case the device
    // is in fact gone, but the check could not confirm it, so the proof is kept for another
    // attempt.
    EXPECT_TRUE(ReadFileIfAny(kBypassPath)) << c.what;
    win::sim::ClearFaults();
    if (!c.removed) {
      // The list is used through front() next, which needs at least one element.
      ASSERT_FALSE(r.adapters.empty()) << c.what;
      // Clears away the surviving adapter, so that the next case can add its own with the same
      // GUID.
      ASSERT_EQ(win::sim::RemoveAdapter(r.adapters.front().index), 0u);
    }
  }
}

// The exact count runs after the candidate count; it alone fails here.
TEST_F(StaleTunCleanupTest, AFailedExactCountRefuses) {
  AddWintunAdapter("vudud", kTunGuid);
  PlantBypassPending();
  // Holds the first device search, which belongs to the candidate count, until the other thread
  // has prepared the failure of the second.
  win::sim::InjectFault({.function = "SetupDiGetClassDevsExW", .hold = true});
  // Waits until the first call is held, then plants the error, then lets the call go. With the
  // error in place from the start, the candidate count would fail instead of the exact one.
  std::jthread second_fails([] {
    EXPECT_TRUE(win::sim::WaitForHeldCalls("SetupDiGetClassDevsExW", 1, std::chrono::seconds(30)));
    win::sim::InjectFault(
        {.function = "SetupDiGetClassDevsExW", .error = win::ERROR_ACCESS_DENIED});
    win::sim::ReleaseHeldCalls("SetupDiGetClassDevsExW");
  });
  // This thread is stopped inside the held call, so the release has to come from the other one.
  StaleTunCleanup r = CleanupStaleTun("vudud");
  second_fails.join();
  win::sim::ClearFaults();
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kOwnerUnknown);
  EXPECT_EQ(r.error.cause().text(), "SetupDiGetClassDevsEx(Net): Access is denied.");
  // The list is filled because the candidate count had finished. When that count itself fails, the
  // list stays empty, as FailuresBeforeTheDecision shows.
  EXPECT_EQ(Names(r.adapters), std::vector<std::string>{"vudud"});
  EXPECT_TRUE(ReadFileIfAny(kBypassPath));
  EXPECT_EQ(NetDeviceInstanceIds().size(), 3u);
}

// The journal stays when it cannot be removed, whether a device went first
// or there was nothing left to remove.
TEST_F(StaleTunCleanupTest, AFailedRetirementIsPostcheckFailed) {
  // Journals are removed through this call, so the fault strikes the last step of a cleanup that
  // has otherwise gone well.
  const win::sim::Fault no_delete{.function = "DeleteFileW", .error = win::ERROR_ACCESS_DENIED};
  struct Case {
    const char* what;
    bool adapter;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"after a removal", true, {"vudud"}},
      {"nothing to remove", false, {}},
  };
  for (const Case& c : cases) {
    PlantBypassPending();
    if (c.adapter) {
      AddWintunAdapter("vudud", kTunGuid);
    } else {
      // With no device the removal step below is not there to plant the fault, so it has to be in
      // place before the cleanup starts.
      win::sim::InjectFault(no_delete);
    }
    // With a device the fault comes once the helper has removed it.
    StaleTunCleanup r = CleanupStaleTun(
        "vudud", {.remove = [&](const Context& ctx, const TunCleanupAuthority& authority) {
          // The fault must wait until the removal is done, since this case is about a cleanup that
          // fails only at the journal.
          TunCleanupRun run = CleanupTunDevicesNativeIsolated(ctx, authority);
          win::sim::InjectFault(no_delete);
          return run;
        }});
    win::sim::ClearFaults();
    EXPECT_EQ(CodeOf(r), ForeignTunCode::kPostcheckFailed) << c.what;
    EXPECT_TRUE(IsWin32(r.error, win::ERROR_ACCESS_DENIED)) << c.what << ": " << r.error.text();
    EXPECT_EQ(Names(r.adapters), c.want) << c.what;
    // The report counts what the cleanup found at the start: 1 although that adapter has since
    // been removed, and 0 when there was none.
    EXPECT_EQ(ForeignTunReportOf(r.error)->interface_count, static_cast<int>(c.want.size()));
    EXPECT_TRUE(ReadFileIfAny(kBypassPath)) << c.what;
    // The device is gone in both cases. Only the journal remains, which a later cleanup can retire
    // without anything to remove.
    EXPECT_EQ(NetDeviceInstanceIds().size(), 2u) << c.what;
  }
}

TEST_F(StaleTunCleanupTest, FailuresBeforeTheDecision) {
  AddWintunAdapter("vudud", kTunGuid);
  PlantBypassPending();
  // The adapter list: its error as it is.
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY});
  StaleTunCleanup r = CleanupStaleTun("vudud");
  // Without the list of adapters there is nothing to judge yet, so this is an ordinary error and
  // not a refusal with a code.
  EXPECT_FALSE(ForeignTunCodeOf(r.error));
  EXPECT_TRUE(r.error);
  // Takes the first fault away so that the listing works again and the next failure comes from the
  // device search alone.
  win::sim::ClearFaults();

  // The candidate count: no list, the report counts the adapter.
  win::sim::InjectFault({.function = "SetupDiGetClassDevsExW", .error = win::ERROR_ACCESS_DENIED});
  r = CleanupStaleTun("vudud");
  EXPECT_EQ(CodeOf(r), ForeignTunCode::kOwnerUnknown);
  EXPECT_TRUE(r.adapters.empty());
  EXPECT_EQ(ForeignTunReportOf(r.error)->interface_count, 1);
  EXPECT_EQ(r.error.cause().text(), "SetupDiGetClassDevsEx(Net): Access is denied.");
  win::sim::ClearFaults();

  // Neither failure may change anything: the journal and the adapter are both still there for
  // another attempt.
  EXPECT_TRUE(ReadFileIfAny(kBypassPath));
  EXPECT_EQ(NetDeviceInstanceIds().size(), 3u);
}

}  // namespace
}  // namespace vx::winnet
