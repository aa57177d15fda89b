// The configuration manager: present devices are found by instance ID
// (without regard to case) and report their problem number; devices not
// present are not in the tree.
#include <gtest/gtest.h>

#include <string>

#include "support/sim_machine.h"
#include "win/setupapi.h"
#include "win/sim/devices/device_testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

using DeviceNodeStatusTest = vx::testing::SimMachineTest;

// Shifts only A to Z, as in 'A' (65) + 32 = 'a' (97); digits, braces and backslashes stay. The
// test uses it to look a device up in another case than it was declared in.
std::string LowerAscii(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}

TEST_F(DeviceNodeStatusTest, APresentDeviceReportsItsProblem) {
  sim::AdapterSpec wifi = sim::WifiAdapterSpec();
  sim::AddAdapter(wifi);
  DEVINST node = 0;
  ASSERT_EQ(CM_Locate_DevNodeW(&node, LowerAscii(wifi.pnp_instance_id), CM_LOCATE_DEVNODE_NORMAL),
            CR_SUCCESS);
  // Starts at 99 so that the 0 expected below must have been written by the call.
  ULONG status = 0, problem = 99;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_SUCCESS);
  EXPECT_EQ(problem, 0u);
  EXPECT_TRUE(status & DN_STARTED);

  ASSERT_EQ(sim::SetNetDeviceProblem(wifi.pnp_instance_id, 43), 0u);
  // The node found earlier is used again, so the problem is read at the time of the call and not
  // fixed when the device was located.
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_SUCCESS);
  EXPECT_EQ(problem, 43u);
  EXPECT_TRUE(status & DN_HAS_PROBLEM);
}

TEST_F(DeviceNodeStatusTest, ADeviceNotPresentIsNotInTheTree) {
  sim::NetDeviceSpec gone;
  ASSERT_EQ(sim::AddNotPresentNetDevice(gone), 0u);
  // Starts at 7 to show that a failed lookup resets the node to 0.
  DEVINST node = 7;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, gone.instance_id, CM_LOCATE_DEVNODE_NORMAL),
            CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(node, 0u);
  // The phantom flag widens the search to devices that are not present.
  EXPECT_EQ(CM_Locate_DevNodeW(&node, gone.instance_id, CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS);
}

TEST_F(DeviceNodeStatusTest, ADeviceThatLeftTheTreeHasNoStatus) {
  sim::AdapterSpec wifi = sim::WifiAdapterSpec();
  sim::AdapterIdentity made = sim::AddAdapter(wifi);
  DEVINST node = 0;
  ASSERT_EQ(CM_Locate_DevNodeW(&node, wifi.pnp_instance_id, 0), CR_SUCCESS);
  // The node was valid when located; removing the adapter makes it stale, and the status call must
  // notice.
  ASSERT_EQ(sim::RemoveAdapter(made.index), 0u);
  ULONG status = 0, problem = 0;
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_NO_SUCH_DEVNODE);
}

}  // namespace
}  // namespace vx::win
