// The next hop a pin may use towards an endpoint.
#include "wifi/attempt/physical_gateway.h"

#include <gtest/gtest.h>

namespace vx::wifi {
namespace {

TEST(PhysicalGatewayTest, AcceptsAnAddressOfTheEndpointsFamilyOnLinkIncluded) {
  struct Case {
    const char* endpoint;
    const char* gateway;
    const char* want;  // "" for a refusal
    const char* error;
  };
  const Case cases[] = {
      {"203.0.113.5", "192.168.1.1", "192.168.1.1", ""},
      {"203.0.113.5", " 192.168.1.1\t", "192.168.1.1", ""},
      {"203.0.113.5", "0.0.0.0", "0.0.0.0", ""},
      {"2001:db8::5", "::", "::", ""},
      {"2001:db8::5", "fe80::1%12", "fe80::1%12", ""},
      // Mapped addresses are compared unmapped.
      {"::ffff:203.0.113.5", "192.168.1.1", "192.168.1.1", ""},
      {"203.0.113.5", "::ffff:192.168.1.1", "192.168.1.1", ""},
      {"0.0.0.0", "192.168.1.1", "", "physical endpoint \"0.0.0.0\" 无效"},
      {"224.0.0.5", "192.168.1.1", "", "physical endpoint \"224.0.0.5\" 无效"},
      {"203.0.113.5", "gateway", "", "physical gateway \"gateway\" 无效: "},
      {"203.0.113.5", "224.0.0.1", "", "physical gateway \"224.0.0.1\" 无效"},
      {"203.0.113.5", "fe80::1", "",
       "physical gateway \"fe80::1\" 与 endpoint 203.0.113.5 地址族不一致"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " via " + c.gateway);
    Result<IpAddress> got =
        NormalizeModernPhysicalGateway(*IpAddress::Parse(c.endpoint), c.gateway);
    // An empty text begins with its terminating zero, which sends the row to the refusal branch.
    if (*c.want) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got->ToString(), c.want);
    } else {
      ASSERT_FALSE(got.ok());
      // Searching backwards from position 0 can match only at the start, so detail after the
      // expected text may vary.
      EXPECT_EQ(got.error().text().rfind(c.error, 0), 0u) << got.error().text();
    }
  }
  EXPECT_FALSE(NormalizeModernPhysicalGateway(IpAddress(), "192.168.1.1").ok());
}

}  // namespace
}  // namespace vx::wifi
