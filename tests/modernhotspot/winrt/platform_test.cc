// The tethering facade on the simulated machine: request checks before
// any Windows call, the order of pin proofs and native operations, the
// start's typed failures, the waits before a repeated start, and the
// closed state.
#include "modernhotspot/winrt/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/strcat.h"
#include "base/text.h"
#include "modernhotspot/op_error.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/winrt/tethering_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;

// Every request built by Resolved() carries this id and generation 7, so a request rebuilt later
// in a case still names the pins an earlier one prepared.
constexpr char kAttempt[] = "0123456789abcdef0123456789abcdef";

// A machine that reports no hotspot reads as a default view, so a case can compare a field such as
// starts without unwrapping the optional first.
win::sim::HotspotView Hotspot() { return win::sim::HotspotNow().value_or(win::sim::HotspotView{}); }

class PlatformFacadeTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    machine_ = testing::MakeTetheringMachine();
    ASSERT_TRUE(win::sim::SetTetheringDelays(20ms, 20ms));
  }
  // A resolved request with one pin through the Wi-Fi gateway.
  Request Resolved() const {
    const auto& wifi = machine_.laptop.wifi;
    Request r;
    r.generation = 7;
    r.attempt_id = kAttempt;
    r.tun_adapter_guid = machine_.tun.guid;
    r.tun_interface_luid = machine_.tun.luid.Value;
    r.tun_interface_index = machine_.tun.index;
    // The profile has to be the TUN's own: ParseRequest with required set refuses a profile GUID
    // that differs from tun_adapter_guid, so both come from machine_.tun.
    r.public_profile_guid = machine_.tun.guid;
    r.wifi_adapter_guid = wifi.guid;
    r.ssid = "VX-Quest";
    r.passphrase = "passphrase-1";
    r.pins = {RoutePin{"203.0.113.10", wifi.guid, wifi.luid.Value, wifi.index, "192.168.1.1"}};
    return r;
  }
  // Makes the pins that Start, and Inspect with an attempt id, insist on finding. The check is an
  // EXPECT because a gtest ASSERT cannot be used in a function that returns a value; on failure
  // the request still comes back and the case goes on.
  Request Prepared() {
    Request r = Resolved();
    Result<PrepareResult> prepared = platform_.PreparePins(ctx_, r);
    EXPECT_TRUE(prepared.ok()) << prepared.error().text();
    return r;
  }
  // Goes through Prepared() because Start proves the pins before it touches the hotspot. The
  // machine is left with the hotspot on and the pins in place, which the Status and StopTethering
  // cases build on.
  Request Started() {
    Request r = Prepared();
    StartAnswer a = platform_.Start(ctx_, r);
    EXPECT_TRUE(a.error.ok()) << a.error.text();
    return r;
  }

  testing::TetheringMachine machine_;
  // The recovery wait is cut to 600 ms, polled every 50 ms, so that waits meant to run out end
  // quickly. Cases that need a wait to succeed build their own Platform with a longer limit.
  Platform platform_{Timing{.start_recovery_wait = 600ms, .start_recovery_poll = 50ms}};
  Context ctx_;
};

TEST_F(PlatformFacadeTest, RequestsAreCheckedBeforeAnyWindowsCall) {
  struct Case {
    const char* name;
    // Passed to ParseRequest: true demands a profile and adapter that are already resolved, false
    // lets both be blank. The TUN GUID is demanded even with false, and an adapter id that isn't
    // blank still has to parse.
    bool required;
    std::function<void(Request&)> change;
    std::string error;  // "" passes
  };
  const Case cases[] = {
      {"profile written differently", true,
       [&](Request& r) { r.public_profile_guid = ToLowerAscii(machine_.tun.guid); }, ""},
      {"profile of another adapter", true,
       [&](Request& r) { r.public_profile_guid = machine_.laptop.wifi.guid; },
       "PublicProfileGUID 不等于 TUN NetworkAdapterId"},
      {"inspection before resolution", false,
       [](Request& r) {
         // The same gaps fail in the "no profile" and "no adapter" rows, where required is true.
         // An id of spaces alone counts as blank and is not parsed as a GUID.
         r.public_profile_guid.clear();
         r.wifi_adapter_guid = " ";
       },
       ""},
      {"no profile", true, [](Request& r) { r.public_profile_guid.clear(); },
       "缺少已解析 PublicProfileGUID"},
      {"no adapter", true, [](Request& r) { r.wifi_adapter_guid = "  "; },
       "缺少已解析 WiFiAdapterGUID"},
      {"no TUN", false, [](Request& r) { r.tun_adapter_guid.clear(); },
       "TUNAdapterGUID: GUID 为空"},
      {"bad adapter", false, [](Request& r) { r.wifi_adapter_guid = "{zz}"; },
       "WiFiAdapterGUID: 解析 GUID \"{zz}\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = Resolved();
    c.change(r);
    Result<NativeRequest> parsed = ParseRequest(c.required, r);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error().text();
    } else {
      ASSERT_FALSE(parsed.ok());
      // Only the start is compared, because the bad GUID row's message goes on after "{zz}": with
      // the parser's own reason.
      EXPECT_TRUE(parsed.error().text().starts_with(c.error)) << parsed.error().text();
    }
  }
  // Status parses its request with the strict rule, so it gives the message of the "no adapter"
  // row before any state is read.
  Request missing = Resolved();
  missing.wifi_adapter_guid.clear();
  EXPECT_EQ(platform_.Status(ctx_, missing).error().text(), "缺少已解析 WiFiAdapterGUID");
}

TEST_F(PlatformFacadeTest, OwnershipIsNeededWhereverSomethingChanges) {
  // Generation and attempt are still set, so the missing pins alone are enough for the refusal.
  // Release and StopTethering below name only generation and attempt in theirs.
  Request no_pins = Resolved();
  no_pins.pins.clear();
  EXPECT_EQ(platform_.PreparePins(ctx_, no_pins).error().text(),
            "PreparePins 缺少 ownership generation/attempt/pins");
  Request blank = Resolved();
  blank.attempt_id = "   ";
  EXPECT_EQ(platform_.Release(ctx_, blank).error().text(),
            "Release 缺少 ownership generation/attempt");
  EXPECT_EQ(platform_.StopTethering(ctx_, blank).error().text(),
            "Stop 缺少 ownership generation/attempt");
  // Start wraps its refusal in a typed error: the code sits outside and the plain text one level
  // down in cause(). The other operations return the bare text.
  StartAnswer start = platform_.Start(ctx_, blank);
  EXPECT_EQ(ErrorCodeOf(start.error), kCodeInvalidRequest);
  EXPECT_EQ(start.error.cause().text(), "Start 缺少 ownership generation/attempt");
  // Inspect takes the blank id as an attempt's: its pins must be there.
  EXPECT_EQ(platform_.Inspect(ctx_, blank).error().text(), "route pin 203.0.113.10 创建后不存在");
  // With an empty attempt id Inspect skips the pin proof, so it succeeds although this case never
  // prepared a pin. Three spaces are not empty to Inspect, while the operations that change
  // something treat them as missing.
  Request none = Resolved();
  none.attempt_id.clear();
  EXPECT_TRUE(platform_.Inspect(ctx_, none).ok());
}

TEST_F(PlatformFacadeTest, InspectMapsTheMachineWithItsNineDiagnostics) {
  // Resolved() alone would not do: the request has an attempt id, so Inspect would fail on the
  // absent pin before it mapped anything.
  Request r = Prepared();
  Result<Inspection> i = platform_.Inspect(ctx_, r);
  ASSERT_TRUE(i.ok()) << i.error().text();
  EXPECT_EQ(i->profile.guid, machine_.tun.adapter_name);
  EXPECT_EQ(i->profile.connectivity, "local");
  EXPECT_EQ(i->wifi_adapter.guid, machine_.laptop.wifi.adapter_name);
  EXPECT_EQ(i->profile_match_count, 1);
  EXPECT_EQ(i->wifi_match_count, 1);
  EXPECT_EQ(i->capability, kCapabilityEnabled);
  // Code and outcome are joined in the order returned, so the comparison below fixes the order and
  // number of the diagnostics too. A new or moved one has to be entered in the expected list; the
  // source entry is built from the result itself and accepts whichever source was found.
  std::vector<std::string> codes;
  for (const Diagnostic& d : i->diagnostics) {
    EXPECT_EQ(d.phase, kPhaseInspect);
    codes.push_back(StrCat(d.code.str(), "/", d.outcome.str()));
  }
  const std::vector<std::string> expected = {
      "package_identity_checked/ok",
      "profile_match_count/ok",
      "profile_candidate_count/ok",
      StrCat("profile_source_", i->profile_source.str(), "/ok"),
      "wifi_match_count/ok",
      "wifi_access_allowed/ok",
      "tethering_capability_enabled/ok",
      "activation_factory_attempts/ok",
      "activation_factory_duration/ok",
  };
  EXPECT_EQ(codes, expected);
  // Index 7 is activation_factory_attempts in the list above. Its count is a lower bound because
  // activation may be retried.
  EXPECT_GE(i->diagnostics[7].count, 1);
}

TEST_F(PlatformFacadeTest, AStartRunsOnProvenPinsAndReturnsItsTrace) {
  Request r = Resolved();
  StartAnswer unpinned = platform_.Start(ctx_, r);
  EXPECT_EQ(ErrorCodeOf(unpinned.error), kCodePrepareFailed);
  EXPECT_EQ(unpinned.error.cause().text(),
            "代理 endpoint pin route proof: route pin 203.0.113.10 创建后不存在");
  // The pin proof comes before the native start: the refused attempt must not have reached the
  // machine, or its counter would read 1.
  EXPECT_EQ(Hotspot().starts, 0);

  r = Prepared();
  StartAnswer a = platform_.Start(ctx_, r);
  ASSERT_TRUE(a.error.ok()) << a.error.text();
  EXPECT_EQ(a.result.operation_status, kOperationSuccess);
  EXPECT_EQ(a.result.snapshot.operational_state, kStateOn);
  EXPECT_EQ(a.result.snapshot.public_profile_guid, machine_.tun.adapter_name);
  EXPECT_EQ(a.result.operation.operation_generation, 7u);
  // The answer echoes what the start ran on: generation 7 from the request and the very pins that
  // were proven, so a caller can tie the result to its attempt.
  EXPECT_EQ(a.result.applied_pins, r.pins);
}

TEST_F(PlatformFacadeTest, StartFailuresCarryTheirCode) {
  struct Case {
    const char* name;
    std::function<void()> declare;
    ErrorCodeValue code;
    EnumValue<OperationStatusTag> status;
  };
  const Case cases[] = {
      {"another program's hotspot",
       [&] {
         ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                                    machine_.laptop.wifi.guid));
       },
       kCodeForeignHotspot, kOperationNotOwned},
      {"no band interface", [] { ASSERT_TRUE(win::sim::RemoveBandInterface()); },
       kCodeBandUnsupported, kOperationFailed},
      {"radio off",
       [&] {
         ASSERT_TRUE(win::sim::SetWlanRadioState(machine_.laptop.wifi.guid,
                                                 {{.software = win::dot11_radio_state_off}}));
       },
       kCodeWiFiOff, kOperationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own machine, gone at the end of the iteration, so a foreign hotspot or a
    // removed interface cannot leak into the next row. machine_ has to be filled again because the
    // declare functions read its GUIDs only when called.
    vx::testing::ScopedSimMachine fresh;
    machine_ = testing::MakeTetheringMachine();
    // The pins are made before the obstacle is declared. Without them Start would answer
    // kCodePrepareFailed, as in the case above, and never get to the failure the row is about.
    Request r = Prepared();
    c.declare();
    StartAnswer a = platform_.Start(ctx_, r);
    EXPECT_EQ(ErrorCodeOf(a.error), c.code) << a.error.text();
    // Another program's hotspot is reported as not owned, apart from a plain failure, so a caller
    // can tell a hotspot that isn't its own from a start that went wrong.
    EXPECT_EQ(a.result.operation_status, c.status);
    const OpError* op = FirstOpError(a.error);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->phase, kPhaseStart);
    EXPECT_EQ(op->operation_generation, 7u);
  }
}

TEST_F(PlatformFacadeTest, AClosedPlatformRefusesEverythingWithoutACall) {
  ASSERT_TRUE(platform_.Close().ok());
  // Closing again is allowed and succeeds.
  ASSERT_TRUE(platform_.Close().ok());
  // No pins are prepared, yet Start reports the closed platform and not the missing pin: the
  // closed check comes before the proof. Even this refusal is typed and carries phase, layer and
  // generation 7, so callers read it like any other failed start.
  Request r = Resolved();
  StartAnswer a = platform_.Start(ctx_, r);
  const OpError* op = FirstOpError(a.error);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->code, kCodeStatusUnavailable);
  EXPECT_EQ(op->phase, kPhaseStart);
  EXPECT_EQ(op->failure_layer, kLayerInvoke);
  EXPECT_EQ(a.result.operation_status, kOperationFailed);
  EXPECT_EQ(a.result.operation.operation_generation, 7u);
  EXPECT_EQ(op->cause.text(), "WinRT platform 已关闭");
  const std::string closed = "WinRT platform 已关闭";
  EXPECT_EQ(platform_.Inspect(ctx_, r).error().text(), closed);
  EXPECT_EQ(platform_.PreparePins(ctx_, r).error().text(), closed);
  EXPECT_EQ(platform_.Status(ctx_, r).error().text(), closed);
  EXPECT_EQ(platform_.Clients(ctx_, r).error().text(), closed);
  EXPECT_EQ(platform_.Release(ctx_, r).error().text(), closed);
  EXPECT_EQ(platform_.StopTethering(ctx_, r).error().text(), closed);
  EXPECT_EQ(platform_.PrepareStartRecovery(ctx_, r, kActionRetry24GHz).text(), closed);
  EXPECT_EQ(Hotspot().starts, 0);
}

TEST_F(PlatformFacadeTest, StatusProvesPinsOnlyWhileTheHotspotIsNotOff) {
  Request r = Prepared();
  // With the hotspot off, the pins can go and Status still answers, reporting off. The second half
  // repeats the release with the hotspot on, where the missing pin becomes the error.
  ASSERT_TRUE(platform_.Release(ctx_, r).ok());
  Result<Snapshot> off = platform_.Status(ctx_, r);
  ASSERT_TRUE(off.ok()) << off.error().text();
  EXPECT_EQ(off->operational_state, kStateOff);

  // The first Release removed the pins, so Started() prepares them anew before it starts.
  r = Started();
  ASSERT_TRUE(win::sim::SetHotspotClients({"0a:1b:2c:3d:4e:5f", "0a:1b:2c:3d:4e:60"}));
  Result<Snapshot> on = platform_.Status(ctx_, r);
  ASSERT_TRUE(on.ok()) << on.error().text();
  EXPECT_EQ(on->client_count, 2);
  Result<std::vector<Client>> clients = platform_.Clients(ctx_, r);
  ASSERT_TRUE(clients.ok()) << clients.error().text();
  EXPECT_EQ(*clients, (std::vector<Client>{{"0a:1b:2c:3d:4e:5f", {}}, {"0a:1b:2c:3d:4e:60", {}}}));
  // Release does not ask for a stopped hotspot. It leaves the hotspot on without its pin, the one
  // combination Status must refuse.
  ASSERT_TRUE(platform_.Release(ctx_, r).ok());
  EXPECT_EQ(platform_.Status(ctx_, r).error().text(), "route pin 203.0.113.10 创建后不存在");
}

TEST_F(PlatformFacadeTest, StopTetheringProvesItOffAndReleaseRemovesThePins) {
  Request r = Started();
  // Stopping leaves the pins alone: Release afterwards still finds them and returns them as
  // removed. The off state is read from the machine as well as from the returned snapshot, so a
  // snapshot that merely claims it would not pass.
  Result<StopResult> stopped = platform_.StopTethering(ctx_, r);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_EQ(stopped->operation_status, kOperationSuccess);
  EXPECT_EQ(stopped->snapshot.operational_state, kStateOff);
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_Off);
  Result<ReleaseResult> released = platform_.Release(ctx_, r);
  ASSERT_TRUE(released.ok()) << released.error().text();
  EXPECT_EQ(released->removed_pins, r.pins);
  Request fresh = Resolved();
  // The pins are gone now, so the id is cleared; with it Inspect would look for them and fail.
  fresh.attempt_id.clear();
  EXPECT_TRUE(platform_.Inspect(ctx_, fresh).ok());
}

TEST_F(PlatformFacadeTest, TheWaitsBeforeARepeatedStart) {
  // Waits that must run out use the short limit; those that must end by
  // themselves get a patient one, however slow each check is.
  Platform patient(Timing{.start_recovery_wait = 60s, .start_recovery_poll = 50ms});
  Request r = Resolved();
  EXPECT_TRUE(platform_.PrepareStartRecovery(ctx_, r, kActionRetry24GHz).ok());

  // Without a duration the transition does not end by itself, so the wait polls until its 600 ms
  // are used up and answers DeadlineExceeded.
  ASSERT_TRUE(win::sim::PutHotspotInTransition(std::nullopt));
  EXPECT_TRUE(Is(platform_.PrepareStartRecovery(ctx_, r, kActionWaitExistingOperation),
                 DeadlineExceeded()));

  // This transition ends after 300 ms, about six polls of 50 ms. The 60 s limit is only an upper
  // bound, so a slow machine doesn't turn the success into a deadline.
  ASSERT_TRUE(win::sim::PutHotspotInTransition(300ms));
  Error settled = patient.PrepareStartRecovery(ctx_, r, kActionWaitExistingOperation);
  EXPECT_TRUE(settled.ok()) << settled.text();

  // Endless again, so that only the thread below can end the wait. The wait must then fail at once
  // with the foreign hotspot's code: a finished transition is no success when it leaves another
  // program's hotspot on.
  ASSERT_TRUE(win::sim::PutHotspotInTransition(std::nullopt));
  std::jthread other([&] {
    std::this_thread::sleep_for(300ms);
    // The other program's start ends with its hotspot on: on behind the
    // transition first, so no check can see it off in between.
    ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                               machine_.laptop.wifi.guid));
    ASSERT_TRUE(win::sim::PutHotspotInTransition(0ms));
  });
  EXPECT_EQ(ErrorCodeOf(patient.PrepareStartRecovery(ctx_, r, kActionWaitExistingOperation)),
            kCodeForeignHotspot);
  // Joined before the radio is changed, so the two parts of the case do not alter the machine at
  // the same time.
  other.join();

  ASSERT_TRUE(win::sim::SetWlanRadioState(machine_.laptop.wifi.guid,
                                          {{.hardware = win::dot11_radio_state_off}}));
  EXPECT_TRUE(Is(platform_.PrepareStartRecovery(ctx_, r, kActionWaitRadioDeviceArrival),
                 DeadlineExceeded()));
  // The radio comes back 300 ms into the wait, given a default state in place of the hardware-off
  // one. The thread is not joined by hand: a jthread joins when it is destroyed, which is before
  // the fixture's TearDown.
  std::jthread radio([&] {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(win::sim::SetWlanRadioState(machine_.laptop.wifi.guid, {{}}));
  });
  Error arrived = patient.PrepareStartRecovery(ctx_, r, kActionWaitRadioDeviceArrival);
  EXPECT_TRUE(arrived.ok()) << arrived.text();
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
