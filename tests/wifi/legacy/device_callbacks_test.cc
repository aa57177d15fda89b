// A scripted client's exchange with the real DHCP server reaches the
// attempt's device tracker through the legacy callbacks: observed on the
// discover, joined and the legacy join on the first ACK, left on the
// release; without a tracker only the first ACK is told, as
// "client_joined".
#include "wifi/legacy/device_callbacks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "telemetry/reporter_core.h"
#include "telemetry/reporter_fixture.h"
#include "wifi/dhcp/server_fixture.h"
#include "wifi/support/funnel_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;

// The funnel events and the legacy join, in the one order they were sent.
class OrderedFunnelReporter final : public DeviceFunnelReporter {
 public:
  Result<std::string> EmitDeviceFunnelForAttempt(std::string_view name, std::string_view,
                                                 std::string_view,
                                                 const telemetry::FunnelAttributes&) override {
    Add(name);
    return std::string(64, 'e');
  }
  Result<std::string> EmitFunnelForAttempt(std::string_view name, std::string_view,
                                           const telemetry::FunnelAttributes&) override {
    Add(name);
    return std::string(64, 'e');
  }
  void Add(std::string_view name) {
    std::lock_guard lock(mu_);
    names_.emplace_back(name);
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

class LegacyDeviceCallbacksTest : public DhcpServerTest {
 protected:
  void LeaseRenewAndRelease(DhcpServer& server) {
    Ready(server);
    const Client c = Client::Numbered(1);
    EXPECT_EQ(JoinClient(c), "192.168.137.100");
    Send(c.Request(Ipv4Bytes{192, 168, 137, 100}));  // a renewal: no first ACK
    ASSERT_TRUE(Next().has_value());
    Send(c.Leaving(DhcpMessageType::kRelease));
    AwaitHandled(server, 4);
  }
};

TEST_F(LegacyDeviceCallbacksTest, ATrackerSeesObservedJoinedTheLegacyJoinAndLeft) {
  auto reporter = std::make_shared<OrderedFunnelReporter>();
  auto tracker = NewDeviceFunnelTracker(TestCoordinator(), reporter, kTestAttempt,
                                        [reporter] { reporter->Add("client_joined"); });
  ASSERT_TRUE(tracker.ok());
  ASSERT_FALSE((*tracker)->MarkReady());
  auto server = Make();
  BindLegacyDeviceCallbacks(server->callbacks(), *tracker, {});
  LeaseRenewAndRelease(*server);
  EXPECT_FALSE(server->Close());
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(30));
  ASSERT_FALSE((*tracker)->CloseContext(ctx, false));
  std::vector<std::string> device;
  for (const std::string& n : reporter->Names()) {
    if (n != "hotspot_client_count_changed") device.push_back(n);
  }
  EXPECT_THAT(device, ElementsAre("hotspot_client_observed", "hotspot_client_joined",
                                  "client_joined", "hotspot_client_left"));
}

TEST_F(LegacyDeviceCallbacksTest, WithoutATrackerOnlyTheFirstAckIsToldAsClientJoined) {
  const telemetry::Reporter tel = telemetry::Reporter::New(
      {.server = "http://127.0.0.1:1", .machine_id = "m-0001", .version = "1.9.12"},
      {.spool_path = "", .client_log = std::make_shared<telemetry::RecordingClientLog>()});
  auto server = Make();
  BindLegacyDeviceCallbacks(server->callbacks(), nullptr, tel);
  LeaseRenewAndRelease(*server);
  EXPECT_FALSE(server->Close());
  std::vector<std::string> steps;
  {
    telemetry::ReporterCore& core = telemetry::ReporterTestPeer::Core(tel);
    std::lock_guard lock(core.mu);
    for (const telemetry::SpoolEntry& e : core.spool) steps.push_back(e.event.step);
  }
  EXPECT_THAT(steps, ElementsAre("client_joined"));
}

}  // namespace
}  // namespace vx::wifi::testing
