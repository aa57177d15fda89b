// The reply gate: closed at first, opened by the ready step; closing it
// waits for replies already under way (a send held in the Windows layer
// here) and turns every later one away.
#include "wifi/dhcp/reply_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "port_fixture.h"
#include "wifi/dhcp/hotspot_port.h"
#include "win/sim/core/testing.h"

namespace vx::wifi::testing {
namespace {

TEST(DhcpReplyGateTest, StartsClosedAndDeactivatesAtOnceWhenIdle) {
  DhcpReplyGate gate;
  EXPECT_FALSE(gate.Begin());
  gate.Deactivate();  // nothing under way: returns at once
  gate.Enable();
  ASSERT_TRUE(gate.Begin());
  gate.End();
  gate.Deactivate();
  EXPECT_FALSE(gate.Begin());
  gate.Enable();
  EXPECT_TRUE(gate.Begin()) << "Enable reopens it";
  gate.End();
}

class DhcpReplyGateSendTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { world_.SetUp(Backend::kSimulated); }
  PortWorld world_;
};

TEST_F(DhcpReplyGateSendTest, DeactivateWaitsForAHeldSendThenTurnsRepliesAway) {
  auto socket = ReserveDhcpPort();
  ASSERT_TRUE(socket.ok());
  auto conn = ActivateDhcpPort(*socket, world_.hotspot_index());
  ASSERT_TRUE(conn.ok());
  DhcpReplyGate gate;
  gate.Enable();

  win::sim::InjectFault({.function = "WSASendMsg", .hold = true});
  ASSERT_TRUE(gate.Begin());
  std::jthread reply([&] {
    ReplyInFlight inflight(gate);
    const std::uint8_t offer[] = {2, 1, 6, 0};
    (void)(*conn)->WriteTo(offer, {.ip = IpAddress::V4(255, 255, 255, 255), .port = 68});
  });
  ASSERT_TRUE(win::sim::WaitForHeldCalls("WSASendMsg", 1, 10s));

  auto deactivated = std::async(std::launch::async, [&] { gate.Deactivate(); });
  // Still waiting for the held send (the gate is already closed).
  EXPECT_EQ(deactivated.wait_for(50ms), std::future_status::timeout);
  win::sim::ReleaseHeldCalls("WSASendMsg");
  EXPECT_EQ(deactivated.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(world_.OnHotspot().has_value()) << "the reply under way went out";
  EXPECT_FALSE(gate.Begin());
}

}  // namespace
}  // namespace vx::wifi::testing
