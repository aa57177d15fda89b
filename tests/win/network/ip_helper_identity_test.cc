// Interface rows and the index, LUID and GUID conversions, which round-trip.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

// Keeps the identities MakeLaptop returned, so the tests can compare conversions with what the
// adapters were really given.
class InterfaceIdentityTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { laptop_ = sim::MakeLaptop(); }
  sim::Laptop laptop_;
};

// Goes from index to LUID and back, then from LUID to GUID and back, so a conversion that
// disagrees with its inverse shows up.
TEST_F(InterfaceIdentityTest, ConversionsRoundTrip) {
  auto luid = ConvertInterfaceIndexToLuid(12);
  ASSERT_TRUE(luid.ok());
  EXPECT_EQ(luid.value, laptop_.wifi.luid);
  auto index = ConvertInterfaceLuidToIndex(luid.value);
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index.value, 12u);
  auto guid = ConvertInterfaceLuidToGuid(luid.value);
  ASSERT_TRUE(guid.ok());
  auto back = ConvertInterfaceGuidToLuid(guid.value);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value, luid.value);

  MIB_IF_ROW2 row;
  // Only the LUID is filled in, so the lookup has to work from it alone and return the same GUID
  // as the conversion.
  row.InterfaceLuid = luid.value;
  ASSERT_EQ(GetIfEntry2Ex(MibIfEntryNormalWithoutStatistics, &row), 0u);
  EXPECT_EQ(row.InterfaceGuid, guid.value);
}

// The error depends on the kind of conversion: between index and LUID an unknown identity is
// ERROR_FILE_NOT_FOUND, while conversions to or from a GUID give ERROR_INVALID_PARAMETER.
TEST_F(InterfaceIdentityTest, UnknownIdentitiesAreTheWindowsErrors) {
  EXPECT_EQ(ConvertInterfaceIndexToLuid(99).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ConvertInterfaceIndexToLuid(0).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ConvertInterfaceLuidToIndex(NET_LUID{.Value = 42}).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ConvertInterfaceLuidToGuid(NET_LUID{.Value = 42}).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ConvertInterfaceGuidToLuid(GUID{.Data1 = 1}).error, ERROR_INVALID_PARAMETER);
}

TEST_F(InterfaceIdentityTest, ASharedIndexAnswersForTheFirstAdapterOnly) {
  // Takes the Wi-Fi's index 12 on purpose. An index can be shared, so only the LUID tells the two
  // adapters apart.
  sim::AdapterIdentity twin = sim::AddAdapter({.friendly_name = "twin", .index = 12});
  EXPECT_EQ(ConvertInterfaceIndexToLuid(12).value, laptop_.wifi.luid);
  // The second one's LUID still names it.
  EXPECT_EQ(ConvertInterfaceLuidToIndex(twin.luid).value, 12u);
  MIB_IF_ROW2 row;
  row.InterfaceLuid = twin.luid;
  ASSERT_EQ(GetIfEntry2Ex(MibIfEntryNormal, &row), 0u);
  EXPECT_EQ(row.Alias, "twin");
}

TEST_F(InterfaceIdentityTest, IfEntryDescribesTheMedium) {
  MIB_IF_ROW2 row;
  row.InterfaceIndex = 12;
  ASSERT_EQ(GetIfEntry2Ex(MibIfEntryNormalWithoutStatistics, &row), 0u);
  EXPECT_EQ(row.InterfaceLuid, laptop_.wifi.luid);
  EXPECT_EQ(row.Alias, "Wi-Fi");
  EXPECT_EQ(row.Type, IF_TYPE_IEEE80211);
  EXPECT_EQ(row.PhysicalMediumType, NdisPhysicalMediumNative802_11);
  EXPECT_EQ(row.OperStatus, IfOperStatusUp);
  EXPECT_EQ(row.MediaConnectState, MediaConnectStateConnected);
  EXPECT_EQ(row.HardwareInterface, 1);

  ASSERT_EQ(sim::SetAdapterOperStatus(7, IfOperStatusDown), 0u);
  // Clears the row, which still holds the Wi-Fi's LUID from the first lookup and would otherwise
  // name two adapters at once.
  row = MIB_IF_ROW2{};
  row.InterfaceIndex = 7;
  ASSERT_EQ(GetIfEntry2Ex(MibIfEntryNormal, &row), 0u);
  EXPECT_EQ(row.PhysicalMediumType, NdisPhysicalMedium802_3);
  EXPECT_EQ(row.OperStatus, IfOperStatusDown);
  // Taking the link down changes the media state as well as the operational status.
  EXPECT_EQ(row.MediaConnectState, MediaConnectStateDisconnected);

  row = MIB_IF_ROW2{};
  row.InterfaceIndex = 99;
  EXPECT_EQ(GetIfEntry2Ex(MibIfEntryNormal, &row), ERROR_FILE_NOT_FOUND);
  // The row still names the unknown index 99, yet the error differs from the line above, so the
  // level is rejected before the adapter is looked up.
  EXPECT_EQ(GetIfEntry2Ex(static_cast<MIB_IF_ENTRY_LEVEL>(1), &row), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::win
