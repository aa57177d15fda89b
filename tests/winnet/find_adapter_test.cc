// Finding an adapter by part of its name: the matching order and the
// message when nothing matches.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/adapter.h"

namespace vx::winnet {
namespace {

class FindAdapterTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    // In Windows' order: the list order below, the loopback last.
    win::sim::AddAdapter(
        {.friendly_name = "以太网", .description = "Intel(R) Ethernet I219-V", .index = 5});
    win::sim::AddAdapter({.friendly_name = "WLAN",
                          .description = "Realtek 8822CE Wireless",
                          .if_type = win::IF_TYPE_IEEE80211,
                          .index = 9});
    win::sim::AddAdapter(
        {.friendly_name = "Ethernet 2", .description = "TAP-Windows Adapter V9", .index = 14});
    win::sim::AddAdapter({.friendly_name = "vudud",
                          .description = "Wintun Userspace Tunnel",
                          .index = 30,
                          .hardware = false});
    win::sim::AddAdapter({.friendly_name = "Kết nối mạng",
                          .description = "ASIX AX88179 USB 3.0 to Gigabit Ethernet Adapter",
                          .index = 40});
  }
};

TEST_F(FindAdapterTest, MatchingOrderTable) {
  struct Case {
    const char* text;
    std::uint32_t index;
  };
  const Case cases[] = {
      {"", 5},  // the first listed
      {"以太网", 5},
      {"ethernet", 5},     // the description of the first beats the name of a later one
      {"ETHERNET 2", 14},  // capitals find a name written otherwise
      {"wireless", 9},     // the description when no name matches
      {"wlan", 9},
      {"tap-windows", 14},
      {"WINTUN", 30},
      {"loopback", 1},
      {"Tunnel", 30},
      {"KẾT NỐI", 40},  // capitals beyond Latin-1
  };
  for (const Case& c : cases) {
    auto found = FindAdapter(c.text);
    ASSERT_TRUE(found.ok()) << c.text << ": " << found.error().text();
    EXPECT_EQ(found->index, c.index) << c.text;
  }
}

TEST_F(FindAdapterTest, TheResultIsACopyOfTheListedAdapter) {
  auto found = FindAdapter("realtek");
  ASSERT_TRUE(found.ok());
  auto listed = ListAdapters();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*found, (*listed)[1]);
}

TEST_F(FindAdapterTest, NothingMatchingQuotesTheTextInTheMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Hosted Network", "winnet: 未找到网卡匹配 \"Hosted Network\""},
      {"say \"x\"", "winnet: 未找到网卡匹配 \"say \\\"x\\\"\""},
      {" wlan", "winnet: 未找到网卡匹配 \" wlan\""},  // not trimmed
      {"a\tb", "winnet: 未找到网卡匹配 \"a\\tb\""},
  };
  for (const Case& c : cases) {
    auto found = FindAdapter(c.text);
    ASSERT_FALSE(found.ok()) << c.text;
    EXPECT_EQ(found.error().text(), c.message);
  }
}

TEST_F(FindAdapterTest, AListingFailureComesBackUnchanged) {
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_ACCESS_DENIED});
  auto found = FindAdapter("wlan");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text(), "GetAdaptersAddresses(size): Access is denied.");
}

}  // namespace
}  // namespace vx::winnet
