// Which adapter is the product's own TUN adapter.
#include "winnet/tun/owned_tun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::winnet {
namespace {

// Written without braces and in lower case, so that it can be compared with another spelling of
// the same GUID below.
constexpr const char* kGuid = "6b29fc40-ca47-1067-b31d-00dd010662da";

TEST(OwnedTunTest, NameRuleTable) {
  struct Case {
    const char* marker;
    const char* name;
    bool owned;
  };
  // Blanks around marker and name are ignored, and so is case. After the marker there may be
  // nothing or a number of one or two digits without a leading zero: 7, 42 and 99 pass, while 05,
  // 00 and 100 do not. An empty marker matches nothing, not even an empty name; otherwise it would
  // claim adapters at random.
  const Case cases[] = {
      {"vudud", "vudud", true},     {"vudud", "vudud7", true},
      {"vudud", "vudud42", true},   {"vudud", "  VUDUD10 ", true},
      {" VuDuD ", "vudud99", true}, {"vudud", "vudud05", false},
      {"vudud", "vudud00", false},  {"vudud", "vudud100", false},
      {"vudud", "vudud-1", false},  {"vudud", "vududa", false},
      {"vudud", "my vudud", false}, {"vudud", "vudu", false},
      {"", "vudud", false},         {"  ", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnedTunInterfaceNameMatches(c.marker, c.name), c.owned)
        << '"' << c.marker << "\" \"" << c.name << '"';
  }
}

TEST(OwnedTunTest, IdentityNeedsTheNameAndTheWintunDriver) {
  using Ids = std::vector<std::string>;
  // The name and the driver may come from different texts of the same device, and the order of the
  // texts does not matter.
  EXPECT_TRUE(
      OwnedTunDeviceIdentityMatches(kTunNameMarker, Ids{"vudud", "Wintun Userspace Tunnel"}));
  // Both conditions on one text.
  EXPECT_TRUE(OwnedTunDeviceIdentityMatches(kTunNameMarker, Ids{"WINTUN", "vudud3"}));
  EXPECT_FALSE(OwnedTunDeviceIdentityMatches(kTunNameMarker, Ids{"vudud", "Virtual Adapter"}));
  // The right driver is not enough, since other programs can use Wintun too.
  EXPECT_FALSE(
      OwnedTunDeviceIdentityMatches(kTunNameMarker, Ids{"vpn", "Wintun Userspace Tunnel"}));
  EXPECT_FALSE(OwnedTunDeviceIdentityMatches("", Ids{"vudud", "Wintun Userspace Tunnel"}));
  EXPECT_FALSE(OwnedTunDeviceIdentityMatches(kTunNameMarker, Ids{}));
}

TEST(OwnedTunTest, ExactIdentityAlsoNeedsTheSameValidGuid) {
  std::vector<std::string> ids = {"vudud", "Wintun Userspace Tunnel"};
  // Braces and case make no difference to the comparison.
  EXPECT_TRUE(OwnedTunDeviceExactIdentityMatches(kTunNameMarker, kGuid, ids,
                                                 "{6B29FC40-CA47-1067-B31D-00DD010662DA}"));
  // Only the first byte differs, 6b against aa, and that is enough to make it another device.
  EXPECT_FALSE(OwnedTunDeviceExactIdentityMatches(kTunNameMarker, kGuid, ids,
                                                  "aa29fc40-ca47-1067-b31d-00dd010662da"));
  // The two texts are equal, yet they do not match: both must be valid GUIDs before equality means
  // anything.
  EXPECT_FALSE(OwnedTunDeviceExactIdentityMatches(kTunNameMarker, "not-a-guid", ids, "not-a-guid"));
  // The GUID agrees, but no text names the driver. The GUID adds to the other conditions and does
  // not replace them.
  EXPECT_FALSE(OwnedTunDeviceExactIdentityMatches(kTunNameMarker, kGuid,
                                                  std::vector<std::string>{"vudud"}, kGuid));
}

}  // namespace
}  // namespace vx::winnet
