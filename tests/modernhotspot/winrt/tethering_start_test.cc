// The hotspot's start on the simulated machine: refused before anything is
// changed when the machine is not right, configured for 2.4 GHz, proven
// after it is on (and stopped again when the proof fails), and traced at
// every step.
#include "modernhotspot/winrt/tethering_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "modernhotspot/op_error.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/testing.h"
#include "win/sim/winrt/tethering_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;

MtaResult<NativeStartResult> Start(const NativeRequest& request, const Context& ctx = {}) {
  return RunMTA<NativeStartResult>(
      ctx, [&](const Context& c) { return StartNative(c, Timing{}, request); }, std::nullopt);
}

win::sim::HotspotView Hotspot() {
  std::optional<win::sim::HotspotView> v = win::sim::HotspotNow();
  // A missing hotspot view fails the test but still yields a default view, so callers can read
  // fields without checking.
  EXPECT_TRUE(v.has_value());
  return v.value_or(win::sim::HotspotView{});
}

class TetheringStartTest : public testing::PlatformTest {
 protected:
  void SetUp() override { machine_ = testing::MakeTetheringMachine(); }
  testing::TetheringMachine machine_;
};

TEST_F(TetheringStartTest, AProvenStartIsOursOnTheTunsProfile) {
  // The first delay is the start's and the second the stop's. The first gives the elapsed time
  // below its lower bound of 150 ms.
  ASSERT_TRUE(win::sim::SetTetheringDelays(150ms, 50ms));
  MtaResult<NativeStartResult> r = Start(machine_.Request());
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  const WinRTOperationTrace& t = r.value.trace;
  // The 7 is the generation set by the machine's Request, carried through into the trace.
  EXPECT_EQ(t.operation_generation, 7u);
  EXPECT_EQ(r.value.operation.status, 0);
  EXPECT_EQ(t.result.status, kWinRTStatusSuccess);
  EXPECT_EQ(t.result.failure_layer, kLayerResult);
  EXPECT_EQ(t.result.hresult_family, kFamilyNone);
  EXPECT_GE(t.result.async_elapsed_ms, 150);
  // The two states come from different moments: off is read before the start is issued, while the
  // cleanup part records the hotspot as on once the start has succeeded.
  EXPECT_EQ(t.pre.tethering_state, kStateOff);
  EXPECT_EQ(t.pre.band_readback, kBand24GHz);
  EXPECT_EQ(t.pre.wifi_access, "allowed");
  EXPECT_EQ(t.pre.capability, kCapabilityEnabled);
  EXPECT_EQ(t.pre.radio_state, kRadioOn);
  EXPECT_EQ(t.pre.ics_state, "running");
  EXPECT_EQ(t.pre.driver_provider, "intel");
  EXPECT_EQ(t.pre.driver_date, "2023-06-21");
  EXPECT_EQ(t.cleanup.tethering_pre_state, kStateOn);
  EXPECT_TRUE(t.cleanup.owned_by_us);
  // Snapshots give the state as a number: 1 is on, and the stop tests read 2 for off.
  EXPECT_EQ(r.value.snapshot.state, 1);
  EXPECT_EQ(r.value.snapshot.ssid, "VX-Quest");
  EXPECT_EQ(r.value.snapshot.radio_state, t.pre.radio_state);

  win::sim::HotspotView h = Hotspot();
  EXPECT_EQ(h.state, win::TetheringOperationalState_On);
  EXPECT_EQ(h.ssid, "VX-Quest");
  EXPECT_EQ(h.passphrase, "passphrase-1");
  EXPECT_EQ(h.band, win::TetheringWiFiBand_TwoPointFourGigahertz);
  EXPECT_EQ(h.profile, machine_.tun.guid);
  EXPECT_EQ(h.adapter, machine_.laptop.wifi.guid);

  // Its virtual adapter came up, hidden, at 192.168.137.1.
  EXPECT_TRUE(testing::HotspotAdapterPresent());
}

TEST_F(TetheringStartTest, AHotspotAlreadyOnIsNeitherConfiguredNorTakenOver) {
  // The foreign hotspot shares the Ethernet profile over the same Wi-Fi adapter, so the start
  // meets one that is on although the TUN's profile is not involved.
  ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                             machine_.laptop.wifi.guid));
  MtaResult<NativeStartResult> r = Start(machine_.Request());
  EXPECT_EQ(r.err.text(), "Mobile Hotspot already on");
  const WinRTOperationTrace& t = r.value.trace;
  EXPECT_EQ(r.value.operation.status, 9);
  EXPECT_EQ(t.result.status, kWinRTStatusAlreadyOn);
  EXPECT_EQ(t.result.status_code, 9);
  // The refusal belongs to the enumeration layer because the start was never invoked, and there is
  // no HRESULT to classify. The status 9 therefore comes from the state that was read, not from a
  // Windows call.
  EXPECT_EQ(t.result.failure_layer, kLayerEnum);
  EXPECT_EQ(t.result.hresult_family, kFamilyNone);
  EXPECT_EQ(t.pre.tethering_state, kStateOn);
  // Ownership is decided before configuring. Had the configuration been written first, the other
  // hotspot's SSID would have been replaced.
  EXPECT_EQ(Hotspot().configures, 0);
  EXPECT_EQ(Hotspot().ssid, "Other");
}

TEST_F(TetheringStartTest, AHotspotInTransitionIsAnOperationInProgress) {
  ASSERT_TRUE(win::sim::PutHotspotInTransition(std::nullopt));
  MtaResult<NativeStartResult> r = Start(machine_.Request());
  EXPECT_EQ(r.err.text(), "Mobile Hotspot operation already in progress");
  EXPECT_EQ(r.value.operation.status, 6);
  EXPECT_EQ(r.value.trace.result.status, kWinRTStatusOperationInProgress);
  // Windows has a single in-transition state and the trace reports it as starting. The flag below
  // is what marks it as somebody else's operation under way.
  EXPECT_EQ(r.value.trace.pre.tethering_state, kStateStarting);
  EXPECT_TRUE(r.value.trace.pre.concurrent_operation);
  EXPECT_EQ(Hotspot().configures, 0);
}

TEST_F(TetheringStartTest, BandFailuresStopTheStartBeforeItIsIssued) {
  struct Case {
    const char* name;
    std::function<bool()> declare;
    ErrorCodeValue code;
  };
  // The first two cases fail because 2.4 GHz cannot be asked for at all. In the third it can be
  // asked for, but a different band is read back, so it has its own code.
  const Case cases[] = {
      {"no band interface", [] { return win::sim::RemoveBandInterface(); }, kCodeBandUnsupported},
      {"2.4 GHz unsupported",
       [] { return win::sim::SetSupportedBands({win::TetheringWiFiBand_FiveGigahertz}); },
       kCodeBandUnsupported},
      {"5 GHz read back",
       [] { return win::sim::DeclareConfiguredBand(win::TetheringWiFiBand_FiveGigahertz); },
       kCodeBandReadbackMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine fresh;
    auto m = testing::MakeTetheringMachine();
    // The declaration acts on the current simulated machine, so it must run after the fresh one is
    // built and before the start.
    ASSERT_TRUE(c.declare());
    MtaResult<NativeStartResult> r = Start(m.Request());
    // The typed error is taken out of the returned error so that code and phase can be compared
    // without depending on the message. It is asserted non-null because the next lines dereference
    // it.
    const OpError* op = FirstOpError(r.err);
    ASSERT_NE(op, nullptr) << r.err.text();
    EXPECT_EQ(op->code, c.code);
    EXPECT_EQ(op->phase, kPhaseStart);
    EXPECT_EQ(r.value.trace.result.failure_layer, kLayerInvoke);
    EXPECT_EQ(r.value.trace.pre.band_readback, kBandUnknown);
    EXPECT_EQ(Hotspot().starts, 0);
    // The SSID is checked for the unsupported cases alone. A read-back mismatch can be noticed
    // only once a configuration has been written, so nothing is claimed about the SSID there.
    if (c.code == kCodeBandUnsupported) {
      EXPECT_EQ(Hotspot().ssid, "");
    }
  }
}

TEST_F(TetheringStartTest, AWiFiRadioThatIsOffIsTheStatusWithoutRollback) {
  ASSERT_TRUE(win::sim::SetWlanRadioState(machine_.laptop.wifi.guid,
                                          {{.software = win::dot11_radio_state_off}}));
  // The radio is read as software-off beforehand, yet the start is still issued: a radio that is
  // off is not a precondition, and the status Windows returns decides.
  MtaResult<NativeStartResult> r = Start(machine_.Request());
  EXPECT_EQ(r.err.text(), "StartTetheringAsync status=wifi_device_off");
  const WinRTOperationTrace& t = r.value.trace;
  EXPECT_EQ(t.result.status, kWinRTStatusWiFiDeviceOff);
  EXPECT_EQ(t.result.status_code, 3);
  EXPECT_EQ(t.result.failure_layer, kLayerResult);
  EXPECT_EQ(t.pre.radio_state, kRadioSoftwareOff);
  // A start that did not succeed turned nothing on, so there is nothing to roll back and no stop
  // is sent.
  EXPECT_EQ(Hotspot().stops, 0);
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_Off);
}

TEST_F(TetheringStartTest, TheMessageIsKeptOnlyAsItsClass) {
  // The declared message is free text from Windows. It should come out as the band-interference
  // class in both the operation and the trace, while the error text names the status alone.
  ASSERT_TRUE(win::sim::DeclareTetheringStarts(
      {{.status = win::TetheringOperationStatus_BandInterference,
        .message = "Interference on the 2.4 GHz frequency band"}}));
  MtaResult<NativeStartResult> r = Start(machine_.Request());
  EXPECT_EQ(r.err.text(), "StartTetheringAsync status=band_interference");
  EXPECT_EQ(r.value.operation.additional_error_class, kErrorClassBandInterference);
  EXPECT_EQ(r.value.trace.result.additional_error_class, kErrorClassBandInterference);
}

TEST_F(TetheringStartTest, AnotherSsidAfterTheStartIsStoppedAgain) {
  ASSERT_TRUE(win::sim::DeclareSsidAfterStart("Somebody-Else"));
  MtaResult<NativeStartResult> r = Start(machine_.Request());
  EXPECT_EQ(r.err.text(), "Start 后热点 SSID 校验不匹配");
  EXPECT_EQ(r.value.trace.result.failure_layer, kLayerResult);
  // The trace keeps what Windows answered, which was success. The failed proof shows instead in
  // the error, in the missing ownership and in the single stop that turned the hotspot off again.
  EXPECT_EQ(r.value.trace.result.status, kWinRTStatusSuccess);
  EXPECT_FALSE(r.value.trace.cleanup.owned_by_us);
  EXPECT_EQ(Hotspot().stops, 1);
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_Off);
}

TEST_F(TetheringStartTest, AFailedRollbackIsTheCleanupLayer) {
  ASSERT_TRUE(win::sim::DeclareSsidAfterStart("Somebody-Else"));
  // The fault hits only the stop, so the start succeeds, the SSID proof fails, and the rollback is
  // then refused. The cast is needed because the HRESULT is signed and the fault's error field is
  // not.
  win::sim::InjectFault({.function = "TetheringManager.StopTetheringAsync",
                         .error = static_cast<win::DWORD>(win::E_ACCESSDENIED)});
  MtaResult<NativeStartResult> r = Start(machine_.Request());
  // Both texts must be present: the failed rollback is added to the SSID error and does not
  // replace it.
  EXPECT_NE(r.err.text().find("Start 后热点 SSID 校验不匹配"), std::string::npos);
  EXPECT_NE(r.err.text().find("winrt TetheringManager.RollbackStopTetheringAsync: "
                              "access_denied_or_missing_wifiControl"),
            std::string::npos)
      << r.err.text();
  // The same mismatch with a working rollback reports the result layer. The failed stop moves it
  // to cleanup and supplies the HRESULT family, and the hotspot is left on.
  EXPECT_EQ(r.value.trace.result.failure_layer, kLayerCleanup);
  EXPECT_EQ(r.value.trace.result.hresult_family, kFamilyAccessDenied);
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_On);
}

TEST_F(TetheringStartTest, AContextThatEndsWhileWindowsCompletesKeepsTheSuccess) {
  // With this outcome a cancel request does not end the operation. Windows still completes it 50
  // ms later, which is the case where the caller has given up but the hotspot is on.
  ASSERT_TRUE(win::sim::DeclareAsyncOutcomes(
      "TetheringManager.StartTetheringAsync",
      {{.kind = win::sim::AsyncOutcomeKind::kCompleteDespiteCancel, .delay = 50ms}}));
  // The start's first status read waits until the context has ended.
  win::sim::InjectFault({.function = "IAsyncInfo.Status",
                         .argument = "TetheringManager.StartTetheringAsync",
                         .hold = true});
  auto [ctx, cancel] = WithCancel(Context::Background());
  MtaResult<NativeStartResult> r;
  std::thread starter([&, c = ctx] { r = Start(machine_.Request(), c); });
  // This is a non-fatal check on purpose: a fatal one would return from the test while the thread
  // is still joinable, and destroying such a thread ends the process.
  EXPECT_TRUE(win::sim::WaitForHeldCalls("IAsyncInfo.Status", 1, 30s));
  // The context is cancelled while the status read is held, and the hold is released afterwards.
  // In the other order the start could finish before the cancellation and the test would pass or
  // fail by timing.
  cancel();
  win::sim::ReleaseHeldCalls("IAsyncInfo.Status");
  // The result is written by the other thread, so it may be read only after this join.
  starter.join();
  EXPECT_TRUE(Is(r.err, ContextCanceled())) << r.err.text();
  const WinRTOperationTrace& t = r.value.trace;
  // The caller gets the cancellation as its error, while the trace says that the start succeeded,
  // that the wait was the failing layer and that it was cancelled. No stop is sent, so the hotspot
  // stays on.
  EXPECT_EQ(t.result.status, kWinRTStatusSuccess);
  EXPECT_EQ(t.result.failure_layer, kLayerWait);
  EXPECT_TRUE(t.result.cancelled);
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_On);
  EXPECT_EQ(Hotspot().stops, 0);
}

TEST_F(TetheringStartTest, PreconditionsRefuseInOrderBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<bool(NativeRequest&)> arrange;
    const char* text;
  };
  // Each case spoils one condition of a machine that is otherwise ready. The replacement GUID
  // matches no adapter or profile, hence the match count of 0 in both texts.
  const Case cases[] = {
      {"no TUN profile",
       [](NativeRequest& r) {
         r.tun_guid = *NormalizeGUID("6b29fc40-ca47-1067-b31d-00dd010662da");
         return true;
       },
       "TUN ConnectionProfile 精确匹配数=0，拒绝启动"},
      {"access denied",
       [](NativeRequest&) { return win::sim::SetWiFiAccess(win::WiFiAccessStatus_DeniedBySystem); },
       "WiFiAdapter access=3，拒绝启动（检查 package identity/wiFiControl）"},
      {"another adapter",
       [](NativeRequest& r) {
         r.wifi_guid = *NormalizeGUID("6b29fc40-ca47-1067-b31d-00dd010662da");
         return true;
       },
       "目标 WiFiAdapter 精确匹配数=0，拒绝启动"},
      {"capability",
       [this](NativeRequest&) {
         return win::sim::SetTetheringCapability(machine_.tun.guid,
                                                 win::TetheringCapability_DisabledBySku);
       },
       "TUN profile tethering capability=disabled_sku，拒绝启动"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine fresh;
    machine_ = testing::MakeTetheringMachine();
    NativeRequest request = machine_.Request();
    // The request is built first and then handed to the case, which may change the request itself
    // or the state of the fresh machine.
    ASSERT_TRUE(c.arrange(request));
    MtaResult<NativeStartResult> r = Start(request);
    EXPECT_EQ(r.err.text(), c.text);
    // All these refusals leave the same trace: the enumeration layer, no status from Windows and
    // an unknown HRESULT family. They differ in the error text alone.
    EXPECT_EQ(r.value.trace.result.failure_layer, kLayerEnum);
    EXPECT_EQ(r.value.trace.result.status, kWinRTStatusStatusUnavailable);
    EXPECT_EQ(r.value.trace.result.hresult_family, kFamilyUnknown);
    EXPECT_EQ(Hotspot().configures, 0);
  }
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
