// Status, stop and clients on the simulated machine: the stop proves the
// hotspot off (through the TUN's profile, or through every other profile
// once the TUN's is gone), refuses what it cannot prove, and asks Windows
// for nothing when the hotspot is off already.
#include "modernhotspot/winrt/tethering_stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "modernhotspot/winrt/tethering_start.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/core/testing.h"
#include "win/sim/winrt/tethering_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;

template <class T, class F>
MtaResult<T> OnApartment(F native, const Context& ctx = {}) {
  // All the calls below go through here, so they run in the same apartment setup and return value
  // and error together. T is named by the caller, since it cannot be deduced from the arguments; F
  // is.
  return RunMTA<T>(ctx, native, std::nullopt);
}

MtaResult<NativeSnapshot> Status(const NativeRequest& r, const Context& ctx = {}) {
  return OnApartment<NativeSnapshot>([&](const Context& c) { return StatusNative(c, Timing{}, r); },
                                     ctx);
}
MtaResult<NativeStopResult> Stop(const NativeRequest& r, const Context& ctx = {}) {
  return OnApartment<NativeStopResult>([&](const Context& c) { return StopNative(c, Timing{}, r); },
                                       ctx);
}
MtaResult<std::vector<NativeClient>> Clients(const NativeRequest& r) {
  return OnApartment<std::vector<NativeClient>>(
      [&](const Context& c) { return ClientsNative(c, Timing{}, r); });
}

// A missing view gives a default one without failing the test.
win::sim::HotspotView Hotspot() { return win::sim::HotspotNow().value_or(win::sim::HotspotView{}); }

class TetheringStopTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    machine_ = testing::MakeTetheringMachine();
    // This comes after the machine is built because it applies to the current simulation. It also
    // shortens the start in StartOurs.
    ASSERT_TRUE(win::sim::SetTetheringDelays(20ms, 20ms));
  }
  void StartOurs() {
    NativeRequest r = machine_.Request();
    MtaResult<NativeStartResult> started = OnApartment<NativeStartResult>(
        [&](const Context& c) { return StartNative(c, Timing{}, r); });
    // A failure here leaves only this helper, so the test goes on with the hotspot not started but
    // is already marked as failed.
    ASSERT_TRUE(started.err.ok()) << started.err.text();
  }
  testing::TetheringMachine machine_;
};

TEST_F(TetheringStopTest, AStopOfARunningHotspotProvesItOff) {
  StartOurs();
  MtaResult<NativeStopResult> r = Stop(machine_.Request());
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value.operation.status, 0);
  // A stop that was really issued sets the class to "none". When the hotspot is off already the
  // class stays empty, which lets a caller tell the two successes apart although both have status
  // 0.
  EXPECT_EQ(r.value.operation.additional_error_class, kErrorClassNone);
  EXPECT_EQ(r.value.snapshot.state, 2);
  // The configuration stays; the virtual adapter went with the hotspot.
  EXPECT_EQ(r.value.snapshot.ssid, "VX-Quest");
  EXPECT_EQ(Hotspot().stops, 1);
  EXPECT_FALSE(testing::HotspotAdapterPresent());
}

TEST_F(TetheringStopTest, AHotspotAlreadyOffIsNotStopped) {
  MtaResult<NativeStopResult> r = Stop(machine_.Request());
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  // Status 0 is reported without a request to Windows, as the stop count of 0 below shows. A
  // repeated stop therefore succeeds again.
  EXPECT_EQ(r.value.operation.status, 0);
  EXPECT_TRUE(r.value.operation.additional_error_class.empty());
  EXPECT_EQ(r.value.snapshot.state, 2);
  EXPECT_EQ(Hotspot().stops, 0);
}

TEST_F(TetheringStopTest, WithTheTunGoneEveryOtherProfileMustBeOff) {
  // The request still names the TUN, whose profile is now gone. The proof has to use the remaining
  // profiles, so the profile count is 0 while the Wi-Fi adapter is still matched once.
  ASSERT_EQ(win::sim::RemoveAdapter(machine_.tun.index), 0u);
  MtaResult<NativeStopResult> r = Stop(machine_.Request());
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value.operation.status, 0);
  EXPECT_EQ(r.value.snapshot.state, 2);
  EXPECT_EQ(r.value.snapshot.wifi_guid, *NormalizeGUID(machine_.laptop.wifi.guid));
  EXPECT_EQ(r.value.snapshot.profile_match_count, 0);
  EXPECT_EQ(r.value.snapshot.wifi_match_count, 1);

  // Status takes the same way round a missing profile: it reports off and still reads the radio,
  // and does not fail for want of the TUN.
  MtaResult<NativeSnapshot> status = Status(machine_.Request());
  ASSERT_TRUE(status.err.ok()) << status.err.text();
  EXPECT_EQ(status.value.state, 2);
  EXPECT_EQ(status.value.radio_state, kRadioOn);
}

TEST_F(TetheringStopTest, OurHotspotEndsWithTheTunItSharesAndIsProvenOff) {
  StartOurs();
  // Removing the shared adapter turns the hotspot off by itself, before Stop is called. Stop
  // therefore has only to prove the state, and its stop count stays at 0.
  ASSERT_EQ(win::sim::RemoveAdapter(machine_.tun.index), 0u);
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_Off);
  EXPECT_FALSE(testing::HotspotAdapterPresent());
  MtaResult<NativeStopResult> r = Stop(machine_.Request());
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value.snapshot.state, 2);
  EXPECT_EQ(r.value.snapshot.profile_match_count, 0);
  EXPECT_EQ(Hotspot().stops, 0);
}

TEST_F(TetheringStopTest, AHotspotStillOnElsewhereIsRefusedAndLeftOn) {
  ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                             machine_.laptop.wifi.guid));
  // The foreign hotspot shares Ethernet, so it outlives the TUN. Stop then finds it on through
  // another profile and refuses: without the TUN's profile it cannot tell whose hotspot that is,
  // so it sends no stop.
  ASSERT_EQ(win::sim::RemoveAdapter(machine_.tun.index), 0u);
  MtaResult<NativeStopResult> r = Stop(machine_.Request());
  EXPECT_EQ(r.err.text(), "恢复 Off 证明发现非 Off 候选状态=on；保留 journal");
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_On);
  EXPECT_EQ(Hotspot().stops, 0);
}

TEST_F(TetheringStopTest, WithoutAnyProfileNothingCanBeProven) {
  // This machine replaces the one from SetUp and has a Wi-Fi adapter but no connection profile.
  // The request keeps the old TUN GUID and is given the new adapter's GUID, so the Wi-Fi match
  // succeeds and the failure comes from the lack of profiles. No profile to ask is not taken as
  // proof of off.
  vx::testing::ScopedSimMachine bare;
  win::sim::AdapterIdentity wifi = win::sim::AddAdapter(win::sim::WifiAdapterSpec());
  NativeRequest r = machine_.Request();
  r.wifi_guid = *NormalizeGUID(wifi.guid);
  EXPECT_EQ(Stop(r).err.text(), "恢复 Off 证明没有可查询的 ConnectionProfile；保留 journal");
}

TEST_F(TetheringStopTest, AStopStatusOtherThanSuccessIsAnError) {
  StartOurs();
  // The outcome is declared after the start and affects the stop alone. The numeric status 6 is
  // still returned beside the error.
  ASSERT_TRUE(win::sim::DeclareTetheringStops(
      {{.status = win::TetheringOperationStatus_OperationInProgress}}));
  MtaResult<NativeStopResult> r = Stop(machine_.Request());
  EXPECT_EQ(r.err.text(), "StopTetheringAsync status=operation_in_progress");
  EXPECT_EQ(r.value.operation.status, 6);
}

TEST_F(TetheringStopTest, TheOffWaitNamesTheLastStateItSaw) {
  StartOurs();
  // The stop's own operation completes at once, so the context can only
  // end in the wait for off.
  ASSERT_TRUE(win::sim::SetTetheringDelays(20ms, 0ms));
  ASSERT_TRUE(win::sim::DeclareTetheringStops({{.stays_in_transition = true}}));
  // The context ends only once the stop has put the hotspot in transition,
  // however slow the machine is to get there.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The poll ends when the transition is seen, when the test is finishing or after 60 seconds, and
  // all three lead to the cancel, so Stop is not left waiting on a context that never ends. The
  // jthread asks for a stop and joins when it is destroyed.
  std::jthread watcher([&cancel = cancel](std::stop_token done) {
    for (auto until = SteadyClock::now() + 60s;
         !done.stop_requested() && SteadyClock::now() < until; std::this_thread::sleep_for(10ms)) {
      win::sim::HotspotView h = Hotspot();
      // Both conditions are needed: the stop count shows that Stop has issued its request, and the
      // state shows that the hotspot has left on. Cancelling earlier could end the call before it
      // reaches the wait for off.
      if (h.stops > 0 && h.state == win::TetheringOperationalState_InTransition) break;
    }
    cancel();
  });
  MtaResult<NativeStopResult> r = Stop(machine_.Request(), ctx);
  // The cancellation must stay recognisable through the wrapping, while the text adds what was
  // awaited and the last state read.
  EXPECT_TRUE(Is(r.err, ContextCanceled()));
  EXPECT_EQ(r.err.text(), "等待 OperationalState=off: context canceled（最后状态=in_transition）");
}

TEST_F(TetheringStopTest, StatusReadsTheRunningHotspot) {
  StartOurs();
  // The clients are set after the start, on the running hotspot, and the count below must reflect
  // them.
  ASSERT_TRUE(win::sim::SetHotspotClients({"0a:1b:2c:3d:4e:5f"}));
  MtaResult<NativeSnapshot> s = Status(machine_.Request());
  ASSERT_TRUE(s.err.ok()) << s.err.text();
  EXPECT_EQ(s.value.state, 1);
  EXPECT_EQ(s.value.ssid, "VX-Quest");
  EXPECT_EQ(s.value.client_count, 1u);
  EXPECT_EQ(s.value.profile_match_count, 1);
  EXPECT_EQ(s.value.radio_state, kRadioOn);
}

TEST_F(TetheringStopTest, ClientsComeInWindowsOrderAndNoneIsAnEmptyList) {
  StartOurs();
  MtaResult<std::vector<NativeClient>> none = Clients(machine_.Request());
  ASSERT_TRUE(none.err.ok()) << none.err.text();
  EXPECT_TRUE(none.value.empty());
  // The addresses are given out of numeric order, 0a before 02, so a list sorted on the way would
  // fail the checks below.
  ASSERT_TRUE(win::sim::SetHotspotClients({"0a:1b:2c:3d:4e:5f", "02:00:00:00:00:01"}));
  MtaResult<std::vector<NativeClient>> two = Clients(machine_.Request());
  // The size is asserted because the next lines index the list; an empty one would be read out of
  // bounds.
  ASSERT_EQ(two.value.size(), 2u);
  EXPECT_EQ(two.value[0].mac, "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(two.value[1].mac, "02:00:00:00:00:01");
}

TEST_F(TetheringStopTest, NoMatchingWiFiAdapterIsRefusedByEach) {
  // Denied access makes the adapter lookup come back empty although the adapter is still there.
  // The profile is still matched, as profile=1 in the clients' error shows, so the refusal rests
  // on the Wi-Fi match alone.
  ASSERT_TRUE(win::sim::SetWiFiAccess(win::WiFiAccessStatus_DeniedByUser));
  EXPECT_EQ(Status(machine_.Request()).err.text(), "目标 WiFiAdapter 精确匹配数=0");
  EXPECT_EQ(Stop(machine_.Request()).err.text(),
            "恢复 Stop 找不到唯一 WiFiAdapter（match=0）；保留 journal");
  MtaResult<std::vector<NativeClient>> clients = Clients(machine_.Request());
  EXPECT_EQ(clients.err.text(), "Clients 前精确匹配失败 profile=1 wifi=0");
  EXPECT_TRUE(clients.value.empty());
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
