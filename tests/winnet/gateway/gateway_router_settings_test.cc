// Putting the router's settings back: only a value that still holds what
// the router set is changed, a value someone else changed is reported and
// left, and an automatic metric is back once the row is automatic again.
#include "winnet/gateway/gateway_router_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "winnet/gateway/gateway_router_fixture.h"
#include "winnet/ipv4/ipv4_interface.h"

namespace vx::winnet {
namespace {

using testing::kParametersKey;
constexpr std::uint32_t kIndex = 7;  // the laptop's Ethernet

// Turns success into "", which lets the tables state success and failure in one column.
std::string Text(const Error& err) { return err ? err.text() : ""; }

class GatewayRouterSettingsTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
  // A failed read is recorded and gives a zeroed row, so the checks that follow still run instead
  // of touching a missing result.
  win::MIB_IPINTERFACE_ROW Row() {
    auto row = GetIPv4InterfaceEntryNative(kIndex);
    EXPECT_TRUE(row.ok()) << row.error().text();
    return row.ok() ? *row : win::MIB_IPINTERFACE_ROW{};
  }
  void SetRouter(std::optional<std::uint32_t> value) { testing::SetIPEnableRouterValue(value); }
};

// The router's own value is forwarding on. Old off and now on is switched back to off; old off and
// now off is already restored and passes quietly. Only old on and now off fits neither value, so
// it is reported and left off.
TEST_F(GatewayRouterSettingsTest, ForwardingTable) {
  struct Case {
    bool old_forwarding;
    bool now;
    std::string error;
    bool after;
  };
  const Case cases[] = {
      {false, true, "", false},
      {true, true, "", true},
      {false, false, "", false},
      {true, false, "forwarding no longer matches gateway-owned value", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old_forwarding) + " now " + std::to_string(c.now));
    ASSERT_FALSE(SetIPv4InterfaceForwardingNative(kIndex, c.now));
    EXPECT_EQ(Text(RestoreGatewayForwarding(kIndex, c.old_forwarding)), c.error);
    EXPECT_EQ(Row().ForwardingEnabled != 0, c.after);
  }
  // A failed read must come through with its Windows code and not as the message about a value
  // that no longer matches. The fault comes after the loop because the table itself needs working
  // reads.
  win::sim::InjectFault({.function = "GetIpInterfaceEntry",
                         .argument = std::to_string(kIndex),
                         .error = win::ERROR_NOT_FOUND});
  EXPECT_TRUE(IsWin32(RestoreGatewayForwarding(kIndex, false), win::ERROR_NOT_FOUND));
}

// The router's own metric is a manual 1. From there a manual 25 is written back, and a row that
// already shows 25 passes. A 7 is neither, so it is reported and stays. An old automatic metric
// ignores its recorded number: 999 appears nowhere afterwards.
TEST_F(GatewayRouterSettingsTest, TunMetricTable) {
  struct Case {
    const char* name;
    bool old_automatic;
    std::uint32_t old_metric;
    bool now_automatic;
    std::uint32_t now_metric;
    std::string error;
    bool after_automatic;
    std::uint32_t after_metric;  // checked when manual
  };
  const Case cases[] = {
      {"manual 25 back from 1", false, 25, false, 1, "", false, 25},
      {"automatic back from 1, whatever number it computes", true, 999, false, 1, "", true, 0},
      {"as it was", false, 25, false, 25, "", false, 25},
      {"automatic as it was", true, 999, true, 0, "", true, 0},
      {"someone set 7", false, 25, false, 7, "TUN metric no longer matches gateway-owned value",
       false, 7},
      {"someone made it automatic", false, 25, true, 0,
       "TUN metric no longer matches gateway-owned value", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(SetIPv4InterfaceMetricNative(kIndex, c.now_automatic, c.now_metric));
    EXPECT_EQ(Text(RestoreGatewayTunMetric(kIndex, c.old_automatic, c.old_metric)), c.error);
    win::MIB_IPINTERFACE_ROW row = Row();
    EXPECT_EQ(row.UseAutomaticMetric != 0, c.after_automatic);
    // An automatic row's number is computed by the system, so only the flag can be compared.
    if (!c.after_automatic) {
      EXPECT_EQ(row.Metric, c.after_metric);
    }
  }
}

// The router's own value is 1. With 0 before, a 0 now counts as already restored; with no value
// before, the same 0 is someone else's and is left there. A 2 is refused as invalid before any
// comparison with the old value, and stays too.
TEST_F(GatewayRouterSettingsTest, IPEnableRouterTable) {
  struct Case {
    const char* name;
    bool old_present;
    std::uint32_t old_value;
    std::optional<std::uint32_t> now;
    std::string error;
    std::optional<std::uint32_t> after;
  };
  const Case cases[] = {
      {"absent before", false, 0, 1, "", std::nullopt},
      {"0 before", true, 0, 1, "", 0},
      {"1 before", true, 1, 1, "", 1},
      {"reset by someone to what it was", true, 0, 0, "", 0},
      {"absent before, 0 now", false, 0, 0, "IPEnableRouter no longer matches gateway-owned value",
       0},
      {"2 now", true, 0, 2, "invalid IPEnableRouter value", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRouter(c.now);
    EXPECT_EQ(Text(RestoreGatewayIPEnableRouter(c.old_present, c.old_value)), c.error);
    auto value = win::sim::RegistryValueOf(kParametersKey, "IPEnableRouter");
    // Presence is compared before the number, so a value that is absent on one side fails here and
    // is not dereferenced below.
    EXPECT_EQ(value.has_value(), c.after.has_value());
    if (value && c.after) {
      EXPECT_EQ(value->number, *c.after);
    }
  }
}

// An absent value is a successful read with `present` false, not an error. Writing creates it, and
// a number such as 2 fails on reading.
TEST_F(GatewayRouterSettingsTest, IPEnableRouterReadsAndWrites) {
  SetRouter(std::nullopt);
  auto read = ReadGatewayIPEnableRouter();
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->present);
  ASSERT_FALSE(WriteGatewayIPEnableRouter(1));
  read = ReadGatewayIPEnableRouter();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->present);
  EXPECT_EQ(read->value, 1u);
  // Compares the stored value as a whole, so its registry type must be DWORD as well as its number
  // 1.
  EXPECT_EQ(win::sim::RegistryValueOf(kParametersKey, "IPEnableRouter"), win::RegValue::Dword(1));
  SetRouter(2);
  EXPECT_EQ(Text(ReadGatewayIPEnableRouter().error()), "invalid IPEnableRouter value");
}

}  // namespace
}  // namespace vx::winnet
