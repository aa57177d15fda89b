// The TUN readiness probe and the Wi-Fi inventory on the simulated
// machine: what the adapter list, the interface row and the route tables
// say about the proxy engine's adapter, and how many Wi-Fi adapters the
// program may use.
#include "modernhotspot/winrt/tun_readiness.h"

#include <gtest/gtest.h>

#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/platform.h"
#include "modernhotspot/winrt/wifi_inventory.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

// The LUID and index are passed apart from the identity, so a test can get one of them wrong while
// the GUID still names the right adapter. The GUID text must parse: the result of NormalizeGUID is
// dereferenced without a check.
TUNReadinessRead Probe(const win::sim::AdapterIdentity& tun, std::uint64_t luid,
                       std::uint32_t index) {
  return InspectTUNReadinessNative(Context::Background(), luid, index, *NormalizeGUID(tun.guid));
}
TUNReadinessRead Probe(const win::sim::AdapterIdentity& tun) {
  return Probe(tun, tun.luid.Value, tun.index);
}

// The least a TUN needs: no MAC address, not hardware, no IPv6 and no addresses. Each test
// switches on just the family, addresses or routes it is about, so nothing else can add to the
// counts it checks.
win::sim::AdapterSpec BareTun() {
  win::sim::AdapterSpec spec;
  spec.friendly_name = "vudud-tun";
  spec.description = "Wintun Userspace Tunnel";
  spec.if_type = win::IF_TYPE_PROP_VIRTUAL;
  spec.physical_address = "";
  spec.hardware = false;
  spec.ipv6 = false;
  return spec;
}

using TUNReadinessTest = testing::PlatformTest;

TEST_F(TUNReadinessTest, BeforeTheTUNExistsTheProbeRanAndFoundNothing) {
  win::sim::MakeLaptop();
  // Only the GUID is filled in and the identity is never added to the machine, so the probe
  // searches the laptop's adapters for one that is not there. A missing adapter is a normal answer
  // and not an error.
  win::sim::AdapterIdentity later;
  later.guid = "6d0c7b1e-2f3a-4b5c-8d9e-0a1b2c3d4e5f";
  TUNReadinessRead r = Probe(later, 0x1234, 77);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  // The whole struct is compared, so a field not set here must still hold its default. Status,
  // media state and compartment have to read as unknown, while probed tells "looked and found
  // nothing" apart from "never looked".
  TUNReadiness expected;
  expected.probed = true;
  expected.oper_status = kTunOperUnknown;
  expected.media_state = kTunMediaUnknown;
  expected.compartment = kTunCompartmentUnknown;
  EXPECT_EQ(r.readiness, expected);
}

TEST_F(TUNReadinessTest, TheEnginesTUNIsReady) {
  testing::TetheringMachine m = testing::MakeTetheringMachine();
  TUNReadinessRead r = Probe(m.tun);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  const TUNReadiness& t = r.readiness;
  // GUID, LUID and index are reported as separate matches; the last two checks of this test break
  // one at a time by changing only what the caller passes in.
  EXPECT_TRUE(t.probed && t.guid_matched && t.luid_matched && t.if_index_matched);
  EXPECT_EQ(t.oper_status, kTunOperUp);
  EXPECT_EQ(t.media_state, kTunMediaConnected);
  EXPECT_EQ(t.compartment, kTunCompartmentDefault);
  EXPECT_EQ(t.unicast_address_count, 1);
  // The two split default routes and the address's subnet; its host
  // routes do not count.
  EXPECT_EQ(t.target_route_count, 3);
  EXPECT_TRUE(t.metric_known);
  EXPECT_TRUE(t.Ready());
  // LUID 0 never matches, whatever the adapter.
  EXPECT_FALSE(Probe(m.tun, 0, m.tun.index).readiness.luid_matched);
  // The GUID still finds the adapter, but the caller's index is one too high, so only the index
  // comparison can fail here.
  EXPECT_FALSE(Probe(m.tun, m.tun.luid.Value, m.tun.index + 1).readiness.if_index_matched);
}

TEST_F(TUNReadinessTest, AnIPv6OnlyTUNMatchesByItsIPv6IndexAndCountsLinkLocal) {
  win::sim::AdapterSpec spec = BareTun();
  spec.ipv4 = true;
  spec.ipv6 = true;
  // The fe80:: address is link-local and still counts, which makes two unicast addresses: one IPv4
  // and one IPv6.
  spec.addresses = {{.address = "172.19.0.1", .prefix_length = 30},
                    {.address = "fe80::5", .prefix_length = 64}};
  win::sim::AdapterIdentity both = win::sim::AddAdapter(spec);
  EXPECT_EQ(Probe(both).readiness.unicast_address_count, 2);

  spec = BareTun();
  // With IPv4 off the adapter can be matched only through its IPv6 index. A probe that compared
  // the IPv4 index alone would report no match here.
  spec.ipv4 = false;
  spec.ipv6 = true;
  spec.addresses = {{.address = "fd00::2", .prefix_length = 64}};
  win::sim::AdapterIdentity v6 = win::sim::AddAdapter(spec);
  TUNReadinessRead r = Probe(v6);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_TRUE(r.readiness.if_index_matched);
  EXPECT_EQ(r.readiness.unicast_address_count, 1);
}

TEST_F(TUNReadinessTest, TheMetricIsTheSmallerNonZeroOfTheTwoFamilies) {
  struct Case {
    win::ULONG v4;
    win::ULONG v6;
    win::ULONG want;
  };
  // Zero means "no value" and never wins as the smallest: 25/5 and 5/25 both give 5, 0/7 gives 7
  // and not 0. Only when both families are 0 is the result 0, and metric_known is still true then,
  // because the rows could be read.
  const Case cases[] = {{25, 5, 5}, {5, 25, 5}, {0, 7, 7}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.v4 << "/" << c.v6);
    // Each case gets a machine of its own, so the TUN and metrics of the case before cannot leak
    // into this one.
    vx::testing::ScopedSimMachine fresh;
    win::sim::AdapterSpec spec = BareTun();
    spec.ipv6 = true;
    win::sim::AdapterIdentity tun = win::sim::AddAdapter(spec);
    for (auto [family, metric] : {std::pair{win::AF_INET, c.v4}, std::pair{win::AF_INET6, c.v6}}) {
      // The row is read, changed and written back, so that the fields not touched here keep their
      // current values.
      win::MIB_IPINTERFACE_ROW row;
      row.Family = family;
      row.InterfaceLuid = tun.luid;
      ASSERT_EQ(win::GetIpInterfaceEntry(&row), 0u);
      // With the automatic metric left on, the system would choose the metric itself and the value
      // below would not be the one in force.
      row.UseAutomaticMetric = 0;
      row.Metric = metric;
      // Windows refuses to set an IPv4 row whose site prefix length is above 32, and the row just
      // read may carry such a value. Zero is accepted for both families.
      row.SitePrefixLength = 0;
      ASSERT_EQ(win::SetIpInterfaceEntry(row), 0u);
    }
    TUNReadinessRead r = Probe(tun);
    EXPECT_TRUE(r.readiness.metric_known);
    EXPECT_EQ(r.readiness.interface_metric, c.want);
  }
}

TEST_F(TUNReadinessTest, OnlyRoutesWiderThanAHostRouteCount) {
  win::sim::AdapterIdentity tun = win::sim::AddAdapter(BareTun());
  // A /32 covers a single address, so the count stays 0. The default route added next brings it to
  // 1 while the /32 is still in the table, which shows that the host route is skipped and not
  // merely counted late.
  ASSERT_EQ(win::sim::AddRoute({.destination = "203.0.113.9/32", .index = tun.index}), 0u);
  EXPECT_EQ(CountTUNRoutes(tun.index), 0);
  ASSERT_EQ(win::sim::AddRoute({.destination = "0.0.0.0/0", .index = tun.index}), 0u);
  EXPECT_EQ(CountTUNRoutes(tun.index), 1);
  // Index 0 names no interface, so it gives 0 even though the table has routes.
  EXPECT_EQ(CountTUNRoutes(0), 0);
}

TEST_F(TUNReadinessTest, AListThatKeepsGrowingEndsTheProbe) {
  testing::TetheringMachine m = testing::MakeTetheringMachine();
  // One more adapter turns up after the first, second and third call, so the list keeps changing
  // under the probe until its retries run out. The probe then returns an error instead of trusting
  // a list that may be out of date.
  for (int calls = 1; calls <= 3; ++calls) {
    win::sim::AdapterSpec spec = BareTun();
    spec.friendly_name = "late";
    win::sim::AddAdapterAfterCalls(spec, calls);
  }
  TUNReadinessRead r = Probe(m.tun);
  EXPECT_EQ(r.err.text(), "adapter inventory changed during bounded retries");
  // The probe did start, so probed stays true beside the error.
  EXPECT_TRUE(r.readiness.probed);
}

TEST_F(TUNReadinessTest, TheFacadeChecksItsStateAndTheGUIDFirst) {
  testing::TetheringMachine m = testing::MakeTetheringMachine();
  Platform platform;
  Request request;
  // The adapter name serves as the GUID text here, so the facade has to accept the form in which
  // Windows names adapters.
  request.tun_adapter_guid = m.tun.adapter_name;
  request.tun_interface_luid = m.tun.luid.Value;
  request.tun_interface_index = m.tun.index;
  Result<TUNReadiness> ready = platform.InspectTUNReadiness(Context::Background(), request);
  ASSERT_TRUE(ready.ok()) << ready.error().text();
  EXPECT_TRUE(ready->Ready());

  request.tun_adapter_guid = "";
  EXPECT_EQ(platform.InspectTUNReadiness(Context::Background(), request).error().text(),
            "GUID 为空");
  // The request still holds the empty GUID, yet the error is now the one for a closed platform.
  // This proves the order of the checks: state first, then GUID.
  ASSERT_TRUE(platform.Close().ok());
  EXPECT_EQ(platform.InspectTUNReadiness(Context::Background(), request).error().text(),
            "WinRT platform 已关闭");
}

TEST_F(TUNReadinessTest, TheWiFiInventoryCountsWhatAccessAllows) {
  testing::TetheringMachine m = testing::MakeTetheringMachine();
  Result<WiFiInventory> allowed = InspectWiFiAdapters(Context::Background());
  ASSERT_TRUE(allowed.ok()) << allowed.error().text();
  EXPECT_EQ(allowed->count, 1);
  EXPECT_EQ(allowed->access, "allowed");

  // The adapter is still in the machine; only the permission changes. A denial is a successful
  // read with a count of 0, and the access text tells it apart from a machine without Wi-Fi.
  ASSERT_TRUE(win::sim::SetWiFiAccess(win::WiFiAccessStatus_DeniedByUser));
  Result<WiFiInventory> denied = InspectWiFiAdapters(Context::Background());
  ASSERT_TRUE(denied.ok()) << denied.error().text();
  EXPECT_EQ(denied->count, 0);
  EXPECT_EQ(denied->access, "denied_by_user");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
