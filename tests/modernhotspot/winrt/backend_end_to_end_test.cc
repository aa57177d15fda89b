// The modern hotspot backend over the Windows platform on one simulated
// machine: a Wi-Fi adapter with its gateway, and a TUN built as the proxy
// engine's, whose connection profile comes late as on Windows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_machine.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/session.h"
#include "modernhotspot/stage_hook_journal.h"
#include "modernhotspot/winrt/interface_identity.h"
#include "support/data_folder.h"
#include "win/sim/core/testing.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using testing::kPatience;

class BackendEndToEndTest : public testing::BackendMachineTest {};

TEST_F(BackendEndToEndTest, AnAttemptRunsFromItsPinsToItsRelease) {
  std::shared_ptr<Backend> backend = Build();
  ASSERT_NE(backend, nullptr);
  auto prepared = backend->Prepare(ctx_, testing::EndpointRequest(machine_));
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  // The endpoint is pinned through the Wi-Fi gateway, by the machine's
  // own best route, while everything else leaves through the TUN.
  Result<BestRouteAnswer> pinned = BestRoute(testing::kEndpoint);
  ASSERT_TRUE(pinned.ok()) << pinned.error().text();
  EXPECT_EQ(pinned->interface_index, machine_.laptop.wifi.index);
  EXPECT_EQ(pinned->next_hop, "192.168.1.1");
  EXPECT_TRUE(VerifyBestRouteInterface("198.51.100.7", machine_.tun.index).err.ok());

  const SteadyTime asked = SteadyClock::now();
  StartedSession started = (*prepared)->StartWithTUN(ctx_, testing::StartRequestOn(machine_));
  ASSERT_TRUE(started.error.ok()) << started.error.text();
  ASSERT_NE(started.session, nullptr);
  // Woken by the profile's event: without it the wait would have slept out
  // its stable window and given up.
  EXPECT_LT(SteadyClock::now() - asked, kPatience);

  win::sim::HotspotView h = Hotspot();
  EXPECT_EQ(h.state, win::TetheringOperationalState_On);
  EXPECT_EQ(h.ssid, "VX-Quest");
  EXPECT_EQ(h.band, win::TetheringWiFiBand_TwoPointFourGigahertz);
  EXPECT_EQ(h.profile, machine_.tun.guid);
  EXPECT_EQ(h.adapter, machine_.laptop.wifi.guid);
  EXPECT_TRUE(testing::HotspotAdapterPresent());

  ASSERT_TRUE(win::sim::SetHotspotClients({"0a:1b:2c:3d:4e:5f"}));
  Result<Snapshot> status = started.session->Status(ctx_);
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(status->operational_state, kStateOn);
  EXPECT_EQ(status->ssid, "VX-Quest");
  EXPECT_EQ(status->client_count, 1);
  Result<std::vector<Client>> clients = started.session->Clients(ctx_);
  ASSERT_TRUE(clients.ok()) << clients.error().text();
  EXPECT_EQ(*clients, (std::vector<Client>{{"0a:1b:2c:3d:4e:5f", {}}}));

  ASSERT_TRUE(backend->StopTethering(ctx_).ok());
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_Off);
  ASSERT_TRUE(backend->Release(ctx_).ok());
  EXPECT_EQ(EndpointInterface(), machine_.tun.index);
  EXPECT_FALSE(vx::testing::ReadFileIfAny(modernhotspot::testing::kJournalPath).has_value());
}

TEST_F(BackendEndToEndTest, AnotherProgramsHotspotIsRefusedAndLeftOn) {
  std::shared_ptr<Backend> backend = Build();
  ASSERT_NE(backend, nullptr);
  auto prepared = backend->Prepare(ctx_, testing::EndpointRequest(machine_));
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                             machine_.laptop.wifi.guid));
  StartedSession started = (*prepared)->StartWithTUN(ctx_, testing::StartRequestOn(machine_));
  ASSERT_FALSE(started.error.ok());
  EXPECT_TRUE(HasCode(started.error, kCodeForeignHotspot.text)) << started.error.text();
  win::sim::HotspotView h = Hotspot();
  EXPECT_EQ(h.state, win::TetheringOperationalState_On);
  EXPECT_EQ(h.ssid, "Other");
  EXPECT_EQ(h.stops, 0);
}

// The start's apartment thread is held from its first call, taken once the
// journal says "modern_starting": nothing of the start can finish before
// its time-out, so the time-out is short. The session goes off with the
// hotspot's fate unknown, keeping pins and journal. Once the platform
// answers, its answer is journaled, the session still refuses its release,
// and Recover in a new backend finishes the attempt.
TEST_F(BackendEndToEndTest, AStartThatNeverCompletesEndsAtItsTimeOutAndSettlesLater) {
  constexpr const char* kHeld = "RoInitialize";
  std::shared_ptr<Backend> backend = Build({}, [](BackendOptions& o) {
    o.start_timeout = 300ms;
    o.stop_timeout = 100ms;
    o.journal = std::make_shared<modernhotspot::testing::StageHookJournal>(
        o.journal, std::string(kStageModernStarting.text),
        modernhotspot::testing::StageHookJournal::When::kAfterWrite,
        [] { win::sim::InjectFault({.function = kHeld, .hold = true}); });
  });
  ASSERT_NE(backend, nullptr);
  auto prepared = backend->Prepare(ctx_, testing::EndpointRequest(machine_));
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();

  StartedSession started = (*prepared)->StartWithTUN(ctx_, testing::StartRequestOn(machine_));
  EXPECT_TRUE(HasCode(started.error, kCodeStartTimeout.text)) << started.error.text();
  ASSERT_NE(started.session, nullptr);
  auto [bounded, cancel] = WithTimeout(ctx_, kPatience);
  ASSERT_TRUE(started.session->Off().Wait(bounded));
  ASSERT_TRUE(win::sim::WaitForHeldCalls(kHeld, 1, kPatience));
  Error refused = started.session->Release(bounded);
  EXPECT_TRUE(HasCode(refused, kCodeStopFailed.text)) << refused.text();
  std::optional<Journal> left = OnDisk();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->stage, kStageModernStarting);
  EXPECT_EQ(EndpointInterface(), machine_.laptop.wifi.index);

  win::sim::ReleaseHeldCalls(kHeld);
  const SteadyTime until = SteadyClock::now() + kPatience;
  while (OnDisk().value_or(Journal{}).stage != kStageHotspotOffPinsActive) {
    ASSERT_LT(SteadyClock::now(), until) << "the start's late answer was never journaled";
    std::this_thread::sleep_for(20ms);
  }
  refused = started.session->Release(bounded);
  EXPECT_TRUE(HasCode(refused, kCodeStopFailed.text)) << refused.text();
  EXPECT_EQ(EndpointInterface(), machine_.laptop.wifi.index);

  // Its close stops the session, which answers its off error again.
  (void)backend->Close();
  built_.clear();
  std::shared_ptr<Backend> next = Build();
  ASSERT_NE(next, nullptr);
  Error recovered = next->Recover(ctx_);
  ASSERT_TRUE(recovered.ok()) << recovered.text();
  EXPECT_EQ(EndpointInterface(), machine_.tun.index);
  EXPECT_FALSE(OnDisk().has_value());
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
