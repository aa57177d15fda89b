// The radio state of a WLAN interface, in Windows' byte layout: one PHY on
// by default, the PHYs a test sets, or raw bytes a test declares.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/wlan/wlan_testing.h"
#include "win/wlanapi.h"

namespace vx::win {
namespace {

// Must spell the same GUID as the struct in Query: the interface is added under this text but
// looked up by the struct.
constexpr char kGuid[] = "5f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8";

class WlanRadioStateTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim::MakeHostedNetworkReady());
    ASSERT_TRUE(sim::AddWlanInterface({.guid = kGuid}));
    DWORD version = 0;
    ASSERT_EQ(WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &version, &client_), 0u);
  }
  // Runs after each test and expects no WLAN buffer left, so a Query that skipped its free would
  // fail here.
  void TearDown() override {
    WlanCloseHandle(client_, nullptr);
    EXPECT_EQ(sim::OutstandingWlanMemory(), 0);
  }

  // The bytes handed over, or the error.
  std::string Query(const char* guid, DWORD* error) {
    // The first three groups of kGuid are integers and the last eight bytes stand in text order.
    GUID g = {0x5f1a2b3c, 0x4d5e, 0x6f70, {0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8}};
    // The text is compared, not parsed: a different one gives Data1 = 1, a GUID that SetUp never
    // added.
    if (std::string(guid) != kGuid) g.Data1 = 1;
    DWORD size = 0;
    void* data = nullptr;
    *error = WlanQueryInterface(client_, &g, wlan_intf_opcode_radio_state, nullptr, &size, &data,
                                nullptr);
    // The bytes are copied before the buffer is freed; a null buffer gives an empty string
    // whatever the size says.
    std::string out(static_cast<const char*>(data), data == nullptr ? 0 : size);
    WlanFreeMemory(data);
    return out;
  }

  // Copies four bytes out, so the offset needs no alignment; the caller must keep at + 4 within
  // the string.
  static DWORD U32(const std::string& b, std::size_t at) {
    DWORD v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }

  HANDLE client_ = nullptr;
};

TEST_F(WlanRadioStateTest, OnePhyIsOnByDefault) {
  DWORD error = 1;
  std::string b = Query(kGuid, &error);
  ASSERT_EQ(error, 0u);
  // A 4-byte count and one 12-byte PHY entry: index at 4, software state at 8, hardware state at
  // 12.
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(U32(b, 0), 1u);
  EXPECT_EQ(U32(b, 8), dot11_radio_state_on);
  EXPECT_EQ(U32(b, 12), dot11_radio_state_on);
}

TEST_F(WlanRadioStateTest, ReportsEachPhyAsSet) {
  ASSERT_TRUE(sim::SetWlanRadioState(
      kGuid, {{.software = dot11_radio_state_off}, {.hardware = dot11_radio_state_off}}));
  DWORD error = 1;
  std::string b = Query(kGuid, &error);
  // 4 + 2 * 12 = 28, so the second entry starts at 16 and its hardware state lies at 16 + 8 = 24.
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(U32(b, 0), 2u);
  EXPECT_EQ(U32(b, 4 + 4), dot11_radio_state_off);
  EXPECT_EQ(U32(b, 16), 1u);
  EXPECT_EQ(U32(b, 16 + 8), dot11_radio_state_off);
}

TEST_F(WlanRadioStateTest, HandsOverDeclaredBytesAndRefusesUnknownInterfaces) {
  // The length is passed because the literal holds zero bytes, which would otherwise end the
  // string after one character.
  ASSERT_TRUE(sim::SetWlanRadioBytes(kGuid, std::string("\x41\0\0\0", 4)));
  DWORD error = 1;
  EXPECT_EQ(Query(kGuid, &error), std::string("\x41\0\0\0", 4));
  Query("other", &error);
  EXPECT_EQ(error, ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace vx::win
