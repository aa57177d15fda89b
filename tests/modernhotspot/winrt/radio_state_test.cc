// The Wi-Fi radio state: the record's PHYs decide, a malformed record or a
// WLAN failure reads "unknown".
#include "modernhotspot/winrt/radio_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modernhotspot/winrt/guid_text.h"
#include "platform_fixture.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

// The record for PHYs given as (software, hardware) pairs.
std::string Record(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& phys,
                   std::uint32_t count_override = 0) {
  std::string b;
  // Each number goes out as four bytes, lowest first, and a PHY takes three of them: its index,
  // its software state and its hardware state. Record({{1, 1}}) is therefore 16 bytes: count 1,
  // index 0, then 1 and 1.
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  };
  // An override of 0 means "use the real size", so the count can be made to overstate the PHYs
  // that follow but cannot be forced to 0 while some are present.
  put(count_override != 0 ? count_override : static_cast<std::uint32_t>(phys.size()));
  for (std::size_t i = 0; i < phys.size(); ++i) {
    put(static_cast<std::uint32_t>(i));
    put(phys[i].first);
    put(phys[i].second);
  }
  return b;
}

TEST(RadioStateDecodeTest, ThePhysDecide) {
  struct Case {
    std::string bytes;
    const char* state;
  };
  // States of different PHYs are combined: one PHY with software 2 is enough for "software_off"
  // beside a PHY that is on, and {1, 2} with {2, 1} gives both kinds of off. A 0 in one PHY makes
  // the whole record unknown even when another is on. A count of 2 needs 4 + 2 * 12 = 28 bytes,
  // more than the 16 supplied.
  const Case cases[] = {
      {Record({{1, 1}}), "on"},
      {Record({{2, 1}, {1, 1}}), "software_off"},
      {Record({{1, 2}, {2, 1}}), "software_and_hardware_off"},
      {Record({{1, 2}}), "hardware_off"},
      {Record({{0, 0}}), "unknown"},
      {Record({{1, 1}, {0, 1}}), "unknown"},
      {Record({{1, 1}}, 65), "unknown"},
      {Record({{1, 1}}, 2).substr(0, 20), "unknown"},
      {Record({}, 0), "unknown"},
      {"\x01\x00", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeRadioState(c.bytes).str(), c.state);
}

class RadioStateQueryTest : public testing::PlatformTest {
 protected:
  static constexpr char kGuid[] = "5f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8";
  win::GUID Guid() { return *NormalizeGUID(kGuid); }
};

TEST_F(RadioStateQueryTest, ReadsTheAdaptersRadio) {
  ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
  ASSERT_TRUE(win::sim::AddWlanInterface({.guid = kGuid}));
  EXPECT_EQ(QueryWiFiRadioState(Guid()), kRadioOn);
  ASSERT_TRUE(win::sim::SetWlanRadioState(kGuid, {{.software = win::dot11_radio_state_off}}));
  EXPECT_EQ(QueryWiFiRadioState(Guid()), kRadioSoftwareOff);
  // Checked after two queries, so a handle or buffer left behind by either one would show here.
  EXPECT_EQ(win::sim::OpenWlanHandles(), 0);
  EXPECT_EQ(win::sim::OutstandingWlanMemory(), 0);
}

TEST_F(RadioStateQueryTest, WlanFailuresReadUnknown) {
  // No WLAN service running.
  EXPECT_EQ(QueryWiFiRadioState(Guid()), kRadioUnknown);
  // The first query has to run before this line, since this is what brings the WLAN service up.
  // The second then gets past the service and fails on the interface, which was not added.
  ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
  // No such interface.
  EXPECT_EQ(QueryWiFiRadioState(Guid()), kRadioUnknown);
  EXPECT_EQ(win::sim::OpenWlanHandles(), 0);
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
