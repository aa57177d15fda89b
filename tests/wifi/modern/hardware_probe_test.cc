// The Wi-Fi hardware a PC offers a Mobile Hotspot, read from the machine,
// and the decision the connect takes on it.
#include "wifi/modern/hardware_probe.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "wifi/controller/connect_decisions.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::wifi {
namespace {

// Sets up a simulated PC, probes its Wi-Fi hardware and feeds the result to DecideModernHardware,
// checking both halves together. The probe counts physical adapters first and asks the runtime
// only if there is one, and the decision rests on comparing the two views.
class HardwareProbeTest : public vx::testing::SimMachineTest {};

TEST_F(HardwareProbeTest, APcWithoutWiFiGoesToGatewayModeWithoutAskingTheRuntime) {
  win::sim::AdapterSpec ethernet;
  ethernet.friendly_name = "Ethernet";
  win::sim::AddAdapter(ethernet);
  // Were it asked, the runtime would refuse.
  ASSERT_TRUE(win::sim::SetWiFiAccess(win::WiFiAccessStatus_DeniedBySystem));
  const ModernHardwareProbeResult probe = InspectModernWiFiHardware(Context());
  EXPECT_FALSE(probe.error) << probe.error.text();
  EXPECT_EQ(probe.physical_count, 0);
  // The empty access text is the sign that the runtime was not asked; a refusal would have left
  // its own text here.
  EXPECT_EQ(probe.winrt_access, "");
  EXPECT_EQ(DecideModernHardware(probe).decision, kHardwareGateway);
}

TEST_F(HardwareProbeTest, WiFiTheRuntimeListsGoesOnAndWiFiItHidesIsBlocked) {
  win::sim::MakeLaptop();
  ModernHardwareProbeResult probe = InspectModernWiFiHardware(Context());
  EXPECT_FALSE(probe.error) << probe.error.text();
  EXPECT_EQ(probe.physical_count, 1);
  EXPECT_EQ(probe.winrt_count, 1);
  EXPECT_EQ(probe.winrt_access, "allowed");
  EXPECT_EQ(DecideModernHardware(probe).decision, kHardwareContinue);

  ASSERT_TRUE(win::sim::SetWiFiAccess(win::WiFiAccessStatus_DeniedByUser));
  probe = InspectModernWiFiHardware(Context());
  EXPECT_FALSE(probe.error) << probe.error.text();
  EXPECT_EQ(probe.physical_count, 1);
  // The physical count stays at 1 while the runtime's falls to 0. That difference makes the result
  // blocked instead of gateway mode, which is for a PC with no Wi-Fi at all.
  EXPECT_EQ(probe.winrt_count, 0);
  EXPECT_EQ(probe.winrt_access, "denied_by_user");
  const ModernHardwareDecision blocked = DecideModernHardware(probe);
  EXPECT_EQ(blocked.decision, kHardwareBlocked);
  EXPECT_EQ(FirstCode(blocked.error), "wifi_adapter_not_found");
}

}  // namespace
}  // namespace vx::wifi
