// Forwarding and the interface metric, set on the machine and read back.
#include "winnet/ipv4/ipv4_interface.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::winnet {
namespace {

// Exercises the IPv4 interface row of the simulated laptop: reading it, changing forwarding or the
// metric through their setters, and writing a whole row. Checks after a change read the row anew
// through Row, so they show what the machine stored and not what a setter was given. Index 12 is
// the Wi-Fi adapter, which starts with forwarding off and an automatic metric of 35; index 7 is
// the interface that must stay untouched.
class Ipv4InterfaceTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { laptop_ = win::sim::MakeLaptop(); }
  // A failed read fails the test but still returns a default row, so the caller's own checks run
  // on.
  win::MIB_IPINTERFACE_ROW Row(std::uint32_t index) {
    auto row = GetIPv4InterfaceEntryNative(index);
    EXPECT_TRUE(row.ok()) << row.error().text();
    return row.ok() ? *row : win::MIB_IPINTERFACE_ROW{};
  }
  win::sim::Laptop laptop_;
};

TEST_F(Ipv4InterfaceTest, ReadsTheRowOfTheIndex) {
  win::MIB_IPINTERFACE_ROW row = Row(12);
  EXPECT_EQ(row.Family, win::AF_INET);
  EXPECT_EQ(row.InterfaceIndex, 12u);
  EXPECT_EQ(row.InterfaceLuid, laptop_.wifi.luid);
  EXPECT_EQ(row.ForwardingEnabled, 0);
  EXPECT_EQ(row.UseAutomaticMetric, 1);
  EXPECT_EQ(row.Metric, 35u);  // 144 Mb/s
}

TEST_F(Ipv4InterfaceTest, AnUnknownIndexIsTheWindowsError) {
  auto row = GetIPv4InterfaceEntryNative(99);
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().text(), "Element not found.");
  EXPECT_EQ(FindWin32(row.error()), win::ERROR_NOT_FOUND);
  // The setter reports an unknown index with the same plain Windows text as the read, without
  // naming a step.
  EXPECT_EQ(SetIPv4InterfaceForwardingNative(99, true).text(), "Element not found.");
}

TEST_F(Ipv4InterfaceTest, ForwardingIsSetAndRemovedOnOneInterface) {
  ASSERT_TRUE(SetIPv4InterfaceForwardingNative(12, true).ok());
  EXPECT_EQ(Row(12).ForwardingEnabled, 1);
  EXPECT_EQ(Row(7).ForwardingEnabled, 0);
  // Another process sees it.
  win::sim::ResetProcessState();
  EXPECT_EQ(Row(12).ForwardingEnabled, 1);
  ASSERT_TRUE(SetIPv4InterfaceForwardingNative(12, false).ok());
  EXPECT_EQ(Row(12).ForwardingEnabled, 0);
}

TEST_F(Ipv4InterfaceTest, AManualMetricIsWrittenAndAutomaticGivesTheMachinesOwn) {
  // The second argument switches the automatic metric, so false with 1 stores a manual metric of
  // 1.
  ASSERT_TRUE(SetIPv4InterfaceMetricNative(12, false, 1).ok());
  win::MIB_IPINTERFACE_ROW row = Row(12);
  EXPECT_EQ(row.UseAutomaticMetric, 0);
  EXPECT_EQ(row.Metric, 1u);
  // The metric passed with automatic on is not written: Windows computes it.
  ASSERT_TRUE(SetIPv4InterfaceMetricNative(12, true, 500).ok());
  row = Row(12);
  EXPECT_EQ(row.UseAutomaticMetric, 1);
  EXPECT_EQ(row.Metric, 35u);
  // Forwarding stayed as it was.
  EXPECT_EQ(row.ForwardingEnabled, 0);
}

TEST_F(Ipv4InterfaceTest, ARowWrittenBackAsReadIsRefusedForItsSitePrefix) {
  // The row comes back with a site prefix length that Windows does not accept for IPv4 on a write.
  win::MIB_IPINTERFACE_ROW row = Row(12);
  EXPECT_NE(row.SitePrefixLength, 0u);
  Error err = SetIPv4InterfaceEntryNative(row);
  EXPECT_EQ(FindWin32(err), win::ERROR_INVALID_PARAMETER);
  // Clearing this one field makes the same row acceptable. SetIPv4InterfaceEntryNative does not do
  // it for the caller, so code that reads a row, alters it and writes it back has to.
  row.SitePrefixLength = 0;
  EXPECT_TRUE(SetIPv4InterfaceEntryNative(row).ok());
}

TEST_F(Ipv4InterfaceTest, AFailedWriteIsTheWindowsError) {
  // The argument limits the fault to the write for index 12; reads use another function, so Row
  // still works afterwards.
  win::sim::InjectFault(
      {.function = "SetIpInterfaceEntry", .argument = "12", .error = win::ERROR_ACCESS_DENIED});
  Error err = SetIPv4InterfaceForwardingNative(12, true);
  EXPECT_EQ(err.text(), "Access is denied.");
  EXPECT_EQ(Row(12).ForwardingEnabled, 0);
}

}  // namespace
}  // namespace vx::winnet
