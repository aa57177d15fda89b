// Interface identity, the best route and the address forms IP Helper
// takes, on the simulated machine.
#include "modernhotspot/winrt/interface_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strcat.h"
#include "base/text.h"
#include "modernhotspot/winrt/route_address.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/network/network_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

// Each test gets a machine of its own, so it may reindex or remove adapters without disturbing the
// others.
class InterfaceIdentityTest : public testing::PlatformTest {
 protected:
  void SetUp() override { machine_ = testing::MakeTetheringMachine(); }
  testing::TetheringMachine machine_;
};

// The simulated adapter's name is already the braced upper-case form, so it serves both as one of
// the inputs and as the expected GUID.
TEST_F(InterfaceIdentityTest, AnyWrittenFormResolvesToTheBracedUpperCaseGUID) {
  const auto& wifi = machine_.laptop.wifi;
  const std::string forms[] = {wifi.guid, wifi.adapter_name, StrCat("{", wifi.guid, "}"),
                               StrCat("  ", ToUpperAscii(wifi.guid), " ")};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    Result<InterfaceIdentity> id = ResolveInterfaceIdentity(form);
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(id->guid, wifi.adapter_name);
    EXPECT_EQ(id->luid, wifi.luid.Value);
    EXPECT_EQ(id->index, wifi.index);
  }
}

// The index is looked up at the time of the call. The identity kept in machine_ still holds the
// old index, hence the comparison with 41.
TEST_F(InterfaceIdentityTest, AReindexedInterfaceGivesItsNewIndex) {
  ASSERT_EQ(win::sim::SetAdapterIndex(machine_.laptop.wifi.index, 41), 0u);
  Result<InterfaceIdentity> id = ResolveInterfaceIdentity(machine_.laptop.wifi.guid);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id->index, 41u);
}

// A blank text fails while it is parsed; a well-formed GUID that no adapter has gets as far as the
// LUID conversion, and the error names that call.
TEST_F(InterfaceIdentityTest, GUIDsThatNameNoInterfaceFail) {
  EXPECT_EQ(ResolveInterfaceIdentity(" ").error().text(), "GUID 为空");
  Result<InterfaceIdentity> unknown =
      ResolveInterfaceIdentity("{00000000-0000-0000-0000-0000000000AB}");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().text().starts_with(
      "ConvertInterfaceGuidToLuid({00000000-0000-0000-0000-0000000000AB}): "));
}

// A mismatch is an error, yet the route found is still filled in, so a caller can report where the
// traffic would really go.
TEST_F(InterfaceIdentityTest, TheBestRouteProofNamesTheInterfaceItFound) {
  const win::NET_IFINDEX tun = machine_.tun.index;
  BestRouteCheck through_tun = VerifyBestRouteInterface("216.239.35.0", tun);
  EXPECT_TRUE(through_tun.err.ok()) << through_tun.err.text();
  EXPECT_EQ(through_tun.route.destination, "216.239.35.0");
  EXPECT_EQ(through_tun.route.interface_index, tun);

  // An expected index of 0 is no wildcard: it fails just like the Wi-Fi adapter's index.
  for (std::uint32_t expected : {machine_.laptop.wifi.index, 0u}) {
    SCOPED_TRACE(expected);
    BestRouteCheck other = VerifyBestRouteInterface("216.239.35.0", expected);
    EXPECT_EQ(other.err.text(),
              StrCat("目的 216.239.35.0 best ifindex=", tun, "，期望 TUN ifindex=", expected));
    EXPECT_EQ(other.route.interface_index, tun);
  }
  // The laptop's own subnet stays on the Wi-Fi adapter, whose route is on-link.
  Result<BestRouteAnswer> local = BestRoute("192.168.1.40");
  ASSERT_TRUE(local.ok()) << local.error().text();
  EXPECT_EQ(local->interface_index, machine_.laptop.wifi.index);
  EXPECT_EQ(local->next_hop, "0.0.0.0");
}

// With both adapters gone no route is left, so the lookup fails before the expected index 9 is
// compared and the route keeps its zero index. An address with only three parts is refused by the
// parser before any lookup.
TEST_F(InterfaceIdentityTest, ADestinationWithoutRouteOrTextFails) {
  ASSERT_EQ(win::sim::RemoveAdapter(machine_.tun.index), 0u);
  ASSERT_EQ(win::sim::RemoveAdapter(machine_.laptop.wifi.index), 0u);
  BestRouteCheck none = VerifyBestRouteInterface("216.239.35.0", 9);
  EXPECT_TRUE(none.err.text().starts_with("GetBestInterfaceEx(216.239.35.0): ")) << none.err.text();
  EXPECT_EQ(none.route.interface_index, 0u);
  EXPECT_EQ(BestRoute("216.239.35").error().text(), "invalid IP address \"216.239.35\"");
}

// An IPv4-mapped address stays IPv6 with a 128-bit host prefix; it is not unwrapped to IPv4. An
// address of no family is refused.
TEST(RouteAddressTest, AddressesCrossTheBoundaryInTheirFamilyForm) {
  Result<RawAddress> mapped = RawIP(*ParseIP("::ffff:10.1.2.3"));
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(mapped->address.si_family, win::AF_INET6);
  EXPECT_EQ(mapped->host_prefix_length, 128);
  EXPECT_EQ(RawIP(IpAddress()).error().text(), "仅支持 IPv4/IPv6 route pin");

  // The second argument becomes the scope ID, and the way back prints it as the zone: fe80::7 with
  // 9 reads fe80::7%9.
  win::SOCKADDR_INET scoped = RawIP(*ParseIP("fe80::7"), 9)->address;
  EXPECT_EQ(scoped.sin6_scope_id, 9u);
  EXPECT_EQ(AddrFromRaw(scoped)->ToString(), "fe80::7%9");
  EXPECT_EQ(AddrFromRaw(RawIP(*ParseIP("10.1.2.3"))->address)->ToString(), "10.1.2.3");
  win::SOCKADDR_INET odd;
  // Neither AF_INET nor AF_INET6, so the conversion must fail by family and leave the unset
  // address bytes alone.
  odd.si_family = 5;
  EXPECT_EQ(AddrFromRaw(odd).error().text(), "未知 SOCKADDR_INET family=5");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
