// The modern hotspot backend over the Windows platform on one simulated
// machine: a Wi-Fi adapter with its gateway, and a TUN built as the proxy
// engine's, whose connection profile comes late as on Windows.
#include <gtest/gtest.h>

#include <chrono>

#include "modernhotspot/backend.h"
#include "modernhotspot/feature_gate.h"
#include "modernhotspot/journal_samples.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/session.h"
#include "modernhotspot/winrt/interface_identity.h"
#include "modernhotspot/winrt/platform.h"
#include "modernhotspot/winrt/route_pins.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/winrt/tethering_testing.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

class BackendEndToEndTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    // The TUN's profile appears a second after its address: the profile
    // wait must see it through an event, its poll being far longer. The
    // wait gives up once nothing changed for its stable window, so that
    // window is patient too: a shorter one races the profile's delay.
    ASSERT_TRUE(win::sim::SetDefaultProfileDelay(1s));
    machine_ = testing::MakeTetheringMachine(/*tun_made_now=*/true);
    ASSERT_TRUE(win::sim::SetTetheringDelays(50ms, 50ms));
    auto store = NewFileJournalStore(modernhotspot::testing::kJournalPath);
    ASSERT_TRUE(store.ok()) << store.error().text();
    platform_ = std::shared_ptr<Platform>(New());
    BackendOptions o;
    o.platform = platform_;
    o.gate = std::make_shared<StaticGate>(true);
    o.journal = *store;
    o.start_timeout = kPatience;
    o.stop_timeout = kPatience;
    o.profile_ready_timeout = kPatience;
    o.profile_poll_interval = 10min;
    o.profile_stable_window = kPatience;
    auto backend = NewBackend(std::move(o));
    ASSERT_TRUE(backend.ok()) << backend.error().text();
    backend_ = *backend;
  }
  void TearDown() override {
    if (backend_) {
      EXPECT_TRUE(backend_->Close().ok());
    }
    backend_.reset();
    testing::PlatformTest::TearDown();
  }

  PrepareRequest Endpoint(const char* ip = "203.0.113.10") const {
    const auto& wifi = machine_.laptop.wifi;
    return PrepareRequest{{PhysicalRoute{*IpAddress::Parse(ip), wifi.guid, wifi.luid.Value,
                                         wifi.index, *IpAddress::Parse("192.168.1.1")}}};
  }
  StartRequest Start() const {
    return StartRequest{.tun_adapter_guid = machine_.tun.guid,
                        .tun_interface_luid = machine_.tun.luid.Value,
                        .tun_interface_index = machine_.tun.index,
                        .wifi_adapter_guid = machine_.laptop.wifi.guid,
                        .ssid = "VX-Quest",
                        .passphrase = "passphrase-1"};
  }
  win::sim::HotspotView Hotspot() const {
    return win::sim::HotspotNow().value_or(win::sim::HotspotView{});
  }

  testing::TetheringMachine machine_;
  std::shared_ptr<Platform> platform_;
  std::shared_ptr<Backend> backend_;
  Context ctx_;
};

TEST_F(BackendEndToEndTest, AnAttemptRunsFromItsPinsToItsRelease) {
  auto prepared = backend_->Prepare(ctx_, Endpoint());
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  // The endpoint is pinned through the Wi-Fi gateway, by the machine's
  // own best route, while everything else leaves through the TUN.
  Result<BestRouteAnswer> pinned = BestRoute("203.0.113.10");
  ASSERT_TRUE(pinned.ok()) << pinned.error().text();
  EXPECT_EQ(pinned->interface_index, machine_.laptop.wifi.index);
  EXPECT_EQ(pinned->next_hop, "192.168.1.1");
  EXPECT_TRUE(VerifyBestRouteInterface("198.51.100.7", machine_.tun.index).err.ok());

  const SteadyTime asked = SteadyClock::now();
  StartedSession started = (*prepared)->StartWithTUN(ctx_, Start());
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

  ASSERT_TRUE(backend_->StopTethering(ctx_).ok());
  EXPECT_EQ(Hotspot().state, win::TetheringOperationalState_Off);
  ASSERT_TRUE(backend_->Release(ctx_).ok());
  Result<BestRouteAnswer> unpinned = BestRoute("203.0.113.10");
  ASSERT_TRUE(unpinned.ok()) << unpinned.error().text();
  EXPECT_EQ(unpinned->interface_index, machine_.tun.index);
  EXPECT_FALSE(vx::testing::ReadFileIfAny(modernhotspot::testing::kJournalPath).has_value());
}

TEST_F(BackendEndToEndTest, AnotherProgramsHotspotIsRefusedAndLeftOn) {
  auto prepared = backend_->Prepare(ctx_, Endpoint());
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                             machine_.laptop.wifi.guid));
  StartedSession started = (*prepared)->StartWithTUN(ctx_, Start());
  ASSERT_FALSE(started.error.ok());
  EXPECT_TRUE(HasCode(started.error, kCodeForeignHotspot.text)) << started.error.text();
  win::sim::HotspotView h = Hotspot();
  EXPECT_EQ(h.state, win::TetheringOperationalState_On);
  EXPECT_EQ(h.ssid, "Other");
  EXPECT_EQ(h.stops, 0);
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
