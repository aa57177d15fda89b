/*
 * Each case builds the PC, starts the world and stores a digest of the machine in before_; the
 * restore checks take a second digest and compare the two. The traffic checks send from the
 * headset's station and count connections at the world's echo. SetUp has to succeed before the
 * rest is used.
 */
#include "e2e_fixture.h"

#include "headset_traffic.h"
#include "telemetry/reporter_fixture.h"
#include "wifi/support/controller_fixture.h"
#include "win/sim/stations/stations_testing.h"

namespace vx::wifi::e2e {

void E2eTest::SetUp() {
  testing::ClearControllerEnvironment();
  pc_ = MakePc(pc_options_);
  // Start changes the machine too (outside destinations, a trusted root), so it runs before the
  // digest and its changes belong to the baseline.
  world_.Start();
  if (HasFatalFailure()) return;
  before_ = MachineDigest();
  ASSERT_FALSE(before_.empty());
}

void E2eTest::TearDown() { testing::ClearControllerEnvironment(); }

void E2eTest::ExpectMachineRestored(const std::string& when) {
  const std::string after = MachineDigest();
  EXPECT_EQ(after, before_) << when << "\n" << DigestDifference(before_, after);
}

void E2eTest::ExpectHeadsetCarried(std::size_t tcp_bytes, int datagrams) {
  // Read first: accepted() is a running total, and the rise of exactly one ties the exchange to a
  // single new outside connection.
  const int echoes = world_.echo().accepted();
  EXPECT_EQ(TcpRoundTrip(kHeadset, tcp_bytes), "");
  EXPECT_EQ(world_.echo().accepted(), echoes + 1);
  EXPECT_EQ(UdpRoundTrip(kHeadset, datagrams), "");
}

void E2eTest::ExpectHotspotDisconnectRestores(ControllerChild& child) {
  const ChildReply down = child.Down();
  ASSERT_TRUE(down.received);
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(down.status["hotspot_on"], false);
  EXPECT_NE(TcpRoundTrip(kHeadset, 1024), "") << "nothing carries it once the hotspot is off";
  EXPECT_EQ(child.Quit(), 0);
  // The station goes before the comparison, as the baseline was taken without it.
  ASSERT_TRUE(win::sim::RemoveStation(kHeadset));
  ExpectMachineRestored();
}

engine::Options E2eTest::EngineOptions() const {
  engine::Options o;
  o.server = world_.base_url();
  o.clash_api = world_.clash_api();
  o.machine_id = "m-e2e0001";
  o.version = "1.9.12";
  o.locale = "zh-CN";
  o.console = [](std::string_view) {};
  o.reporter.spool_path = "";
  o.reporter.client_log = std::make_shared<telemetry::RecordingClientLog>();
  o.reporter.upload_retry_waits = {};
  o.client.config_retry_wait = [](const Context&, SteadyDuration) { return Error(); };
  o.failover.udp_timeout = std::chrono::milliseconds(1000);
  o.failover.delay_target = "https://connectivity.example/generate_204";
  return o;
}

}  // namespace vx::wifi::e2e
