// Route pins on the simulated machine: rows carry the attempt's mark, only
// marked rows are adopted or removed, and a pin counts only when the
// machine's own best-route rule sends its endpoint through the pin.
#include "modernhotspot/winrt/route_pins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/strcat.h"
#include "modernhotspot/winrt/route_address.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/errors.h"
#include "win/sim/network/network_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

constexpr char kAttempt[] = "0123456789abcdef0123456789abcdef";
constexpr char kOtherAttempt[] = "fedcba98765432100123456789abcdef";

bool HasPrefix(const std::string& text, std::string_view prefix) {
  return text.starts_with(prefix);
}

// The rows whose destination is the endpoint's host prefix.
std::vector<win::MIB_IPFORWARD_ROW2> RowsTo(std::string_view endpoint) {
  std::vector<win::MIB_IPFORWARD_ROW2> out;
  // AF_UNSPEC returns IPv4 and IPv6 rows in one table, which is why the loop has to compare the
  // family before it looks at an address.
  auto table = win::GetIpForwardTable2(win::AF_UNSPEC);
  EXPECT_TRUE(table.ok());
  IpAddress ip = *ParseIP(endpoint);
  RawAddress raw = *RawIP(ip);
  for (const auto& row : table.value->Table) {
    const auto& p = row.DestinationPrefix;
    // The prefix length must be the full host length (32 for IPv4, 128 for IPv6), so the default
    // route and the TUN's /1 routes, which also cover the endpoint, are not counted as rows to it.
    if (p.PrefixLength != raw.host_prefix_length || p.Prefix.si_family != raw.address.si_family) {
      continue;
    }
    // The address member read here depends on the family, which the check above has already
    // matched. An IPv6 scope id is not compared.
    if (ip.Is4() ? p.Prefix.sin_addr == raw.address.sin_addr
                 : p.Prefix.sin6_addr == raw.address.sin6_addr) {
      out.push_back(row);
    }
  }
  return out;
}

class RoutePinsTest : public testing::PlatformTest {
 protected:
  void SetUp() override { machine_ = testing::MakeTetheringMachine(); }

  // The GUID, LUID and index are copied from machine_ at the time of the call. A test that
  // rebuilds machine_ must make its pins afterwards, or they name an adapter of the previous
  // machine.
  RoutePin Pin(std::string ip, std::string gateway = "192.168.1.1") const {
    const auto& wifi = machine_.laptop.wifi;
    return RoutePin{std::move(ip), wifi.guid, wifi.luid.Value, wifi.index, std::move(gateway)};
  }
  // A row to the endpoint made by someone else.
  void Foreign(std::string_view endpoint, win::ULONG metric,
               win::NL_ROUTE_PROTOCOL protocol = win::MIB_IPPROTO_NETMGMT,
               win::NL_ROUTE_ORIGIN origin = win::NlroManual,
               std::string_view gateway = "192.168.1.1", win::NET_IFINDEX index = 0) {
    win::MIB_IPFORWARD_ROW2 row;
    // This fills the row with defaults, so it has to come before the assignments below, which
    // would otherwise be overwritten.
    win::InitializeIpForwardEntry(&row);
    // An index of 0 selects the laptop's Wi-Fi adapter, the same interface the pins use.
    row.InterfaceIndex = index != 0 ? index : machine_.laptop.wifi.index;
    row.DestinationPrefix.Prefix = RawIP(*ParseIP(endpoint))->address;
    // The length is fixed at 32, so this helper is for IPv4 endpoints.
    row.DestinationPrefix.PrefixLength = 32;
    row.NextHop = RawIP(*ParseIP(gateway))->address;
    row.Metric = metric;
    row.Protocol = protocol;
    row.Origin = origin;
    // A fatal assertion in a helper leaves the helper alone; the calling test is marked failed but
    // continues.
    ASSERT_EQ(win::CreateIpForwardEntry2(row), 0u);
  }

  testing::TetheringMachine machine_;
};

TEST(OwnershipMarkTest, IsTheDigestOfTheLowerCaseAttemptInTheMetricRange) {
  // The expected marks are written out as numbers so that a change in how they are derived fails
  // here. A row written under one derivation would not be recognised as owned under another. 6715
  // also appears in the error texts of later tests, as the metric of a row made by kAttempt.
  EXPECT_EQ(OwnershipMark(kAttempt), 6715u);
  EXPECT_EQ(OwnershipMark("0123456789ABCDEF0123456789ABCDEF"), 6715u);
  EXPECT_EQ(OwnershipMark(kOtherAttempt), 2313u);
}

TEST_F(RoutePinsTest, AppliedPinIsMarkedInForceAndAdoptedOnASecondApply) {
  RoutePin pin = Pin("203.0.113.10");
  ASSERT_TRUE(ApplyPins({pin}, kAttempt).ok());
  std::vector<win::MIB_IPFORWARD_ROW2> rows = RowsTo(pin.ip);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Metric, OwnershipMark(kAttempt));
  EXPECT_EQ(rows[0].Protocol, win::MIB_IPPROTO_NETMGMT);
  EXPECT_EQ(rows[0].Origin, win::NlroManual);
  EXPECT_EQ(rows[0].SitePrefixLength, 32);
  EXPECT_EQ(rows[0].InterfaceIndex, machine_.laptop.wifi.index);

  // The second apply finds a row with the right mark, protocol and origin and takes it as its own,
  // so the count stays at one and no error is returned for the existing row.
  ASSERT_TRUE(ApplyPins({pin}, kAttempt).ok());
  EXPECT_EQ(RowsTo(pin.ip).size(), 1u);
  EXPECT_TRUE(VerifyPins({pin}, kAttempt).ok());
  // Another attempt meets the row as someone else's.
  EXPECT_EQ(ApplyPins({pin}, kOtherAttempt).text(),
            "route pin 203.0.113.10 被其它配置占用（metric=6715 protocol=3）");
}

TEST_F(RoutePinsTest, AForeignSecondPinUndoesTheFirstAndNeverMakesTheThird) {
  Foreign("203.0.113.11", 7);
  // Pins are handled in the order given. The first row is written, the second meets the row with
  // metric 7 and fails, and the call then takes the first row out again and stops. The foreign row
  // must come through with its metric unchanged.
  Error err = ApplyPins({Pin("203.0.113.10"), Pin("203.0.113.11"), Pin("203.0.113.12")}, kAttempt);
  EXPECT_EQ(err.text(), "route pin 203.0.113.11 被其它配置占用（metric=7 protocol=3）");
  EXPECT_TRUE(RowsTo("203.0.113.10").empty());
  ASSERT_EQ(RowsTo("203.0.113.11").size(), 1u);
  EXPECT_EQ(RowsTo("203.0.113.11")[0].Metric, 7u);
  EXPECT_TRUE(RowsTo("203.0.113.12").empty());
}

TEST_F(RoutePinsTest, ARowDifferingInMetricProtocolOrOriginIsForeign) {
  struct Case {
    const char* name;
    win::ULONG metric;
    win::NL_ROUTE_PROTOCOL protocol;
    win::NL_ROUTE_ORIGIN origin;
  };
  // Each case starts from the values an owned row would have and changes exactly one of the three,
  // so a check that left out one field would wrongly adopt or delete the row in that case.
  const win::ULONG mark = OwnershipMark(kAttempt);
  const Case cases[] = {
      {"metric", mark + 1, win::MIB_IPPROTO_NETMGMT, win::NlroManual},
      {"protocol", mark, win::MIB_IPPROTO_NT_STATIC, win::NlroManual},
      {"origin", mark, win::MIB_IPPROTO_NETMGMT, win::NlroDHCP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine is replaced for each case, because the row from the previous case is
    // deliberately never removed and would collide with the next one. machine_ is then rebuilt
    // before Foreign and Pin read its adapter.
    vx::testing::ScopedSimMachine fresh;
    machine_ = testing::MakeTetheringMachine();
    Foreign("203.0.113.10", c.metric, c.protocol, c.origin);
    RoutePin pin = Pin("203.0.113.10");
    EXPECT_TRUE(
        HasPrefix(ApplyPins({pin}, kAttempt).text(), "route pin 203.0.113.10 被其它配置占用"));
    EXPECT_TRUE(
        HasPrefix(RemovePins({pin}, kAttempt).text(), "拒绝删除非本 attempt 路由 203.0.113.10"));
    // One row left means that the apply added none beside it and the removal did not delete it.
    EXPECT_EQ(RowsTo(pin.ip).size(), 1u);
  }
}

TEST_F(RoutePinsTest, RemovalGoesOnPastAMissingAndAForeignRow) {
  RoutePin owned = Pin("203.0.113.10");
  RoutePin missing = Pin("203.0.113.11");
  RoutePin foreign = Pin("203.0.113.12");
  ASSERT_TRUE(ApplyPins({owned}, kAttempt).ok());
  Foreign(foreign.ip, 9);
  // The owned pin is last on purpose: its row goes away only if the loop continues after the
  // missing and the foreign one. The missing row adds nothing to the error, which names the
  // foreign row alone.
  Error err = RemovePins({missing, foreign, owned}, kAttempt);
  EXPECT_EQ(err.text(), "拒绝删除非本 attempt 路由 203.0.113.12（metric=9 protocol=3）");
  EXPECT_TRUE(RowsTo(owned.ip).empty());
  EXPECT_EQ(RowsTo(foreign.ip).size(), 1u);
}

TEST_F(RoutePinsTest, AnUnusablePinFailsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    RoutePin pin;
    std::string error;
  };
  const auto& wifi = machine_.laptop.wifi;
  // The last three cases share one message because GUID, LUID and index are all required. The GUID
  // of two spaces shows that blank text counts as absent.
  const Case cases[] = {
      {"families differ", Pin("203.0.113.10", "fe80::1"), "route pin IP/gateway 地址族不一致"},
      {"zone not an index", Pin("2001:db8::10", "fe80::1%wlan"),
       "IPv6 gateway zone 必须是 ifindex: zone \"wlan\" is not a decimal interface index"},
      {"endpoint unparsable", Pin("203.0.113", "192.168.1.1"),
       "route pin IP: invalid IP address \"203.0.113\""},
      {"luid 0", RoutePin{"203.0.113.10", wifi.guid, 0, wifi.index, "192.168.1.1"},
       "route pin missing persisted GUID/LUID/IfIndex identity"},
      {"index 0", RoutePin{"203.0.113.10", wifi.guid, wifi.luid.Value, 0, "192.168.1.1"},
       "route pin missing persisted GUID/LUID/IfIndex identity"},
      {"guid blank", RoutePin{"203.0.113.10", "  ", wifi.luid.Value, wifi.index, "192.168.1.1"},
       "route pin missing persisted GUID/LUID/IfIndex identity"},
  };
  // The whole network state is taken as text once and compared after all the cases, so a write to
  // any part of it by any of them would show, not just a new route to the endpoint.
  const std::string before = win::sim::NetworkStateText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ApplyPins({c.pin}, kAttempt).text(), c.error);
  }
  EXPECT_EQ(win::sim::NetworkStateText(), before);
}

TEST_F(RoutePinsTest, ALinkLocalGatewayTakesItsZoneOrTheCurrentIndex) {
  struct Case {
    const char* gateway;
    std::uint32_t scope;
  };
  // A link-local gateway without a zone gets the Wi-Fi adapter's index, since such an address is
  // ambiguous without an interface. An explicit zone such as 33 is kept even though it is not that
  // index, and a global gateway gets scope 0.
  const Case cases[] = {
      {"fe80::1", machine_.laptop.wifi.index},
      {"fe80::1%33", 33},
      {"2001:db8::1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway);
    // The row is only built here, not written, so a zone of 33 needs no interface with that index
    // on the machine.
    Result<win::MIB_IPFORWARD_ROW2> row = BuildPinRow(Pin("2001:db8::10", c.gateway), 0);
    ASSERT_TRUE(row.ok()) << row.error().text();
    EXPECT_EQ(row->NextHop.sin6_scope_id, c.scope);
    EXPECT_EQ(row->DestinationPrefix.PrefixLength, 128);
    EXPECT_EQ(row->SitePrefixLength, 128);
    EXPECT_EQ(row->DestinationPrefix.Prefix.sin6_scope_id, 0u);
  }
}

TEST_F(RoutePinsTest, ARowThatStaysOwnedButIsNotInForceFailsTheProof) {
  RoutePin pin = Pin("203.0.113.10");
  ASSERT_TRUE(ApplyPins({pin}, kAttempt).ok());
  struct Case {
    const char* name;
    const char* gateway;
    win::NET_IFINDEX index;
    std::string error;
  };
  const win::NET_IFINDEX tun = machine_.tun.index;
  // Each competing row has metric 0 and so beats the pin's 6715 for the same /32. Through the TUN
  // the best interface already differs. In the second case the interface is still 12, so the
  // mismatch is found in the gateway.
  const Case cases[] = {
      {"through the TUN", "0.0.0.0", tun,
       StrCat("route pin 203.0.113.10 未生效：best ifindex=", tun, " want=12")},
      {"through another gateway", "192.168.1.254", 12,
       "route pin 203.0.113.10 未生效：best gateway=192.168.1.254 want=192.168.1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Foreign(pin.ip, 0, win::MIB_IPPROTO_NETMGMT, win::NlroManual, c.gateway, c.index);
    EXPECT_EQ(VerifyPins({pin}, kAttempt).text(), c.error);
    // Interface, destination and next hop identify the row to delete. The pin goes to the same
    // destination by another next hop or interface, so it survives. Without this deletion the
    // first competitor would still be there in the second case.
    win::MIB_IPFORWARD_ROW2 row;
    row.InterfaceIndex = c.index;
    row.DestinationPrefix.Prefix = RawIP(*ParseIP(pin.ip))->address;
    row.DestinationPrefix.PrefixLength = 32;
    row.NextHop = RawIP(*ParseIP(c.gateway))->address;
    ASSERT_EQ(win::DeleteIpForwardEntry2(row), 0u);
  }
  // The proof holds again once the competitors are gone, which shows that the failures came from
  // them and not from a change to the pin's own row.
  EXPECT_TRUE(VerifyPins({pin}, kAttempt).ok());
}

TEST_F(RoutePinsTest, APinIsFoundThroughItsInterfaceNewIndex) {
  RoutePin pin = Pin("203.0.113.10");
  ASSERT_TRUE(ApplyPins({pin}, kAttempt).ok());
  // The pin still carries the index it was made with. Finding the row under 40 means that the
  // current index was looked up from the interface's identity, and the removal below has to go the
  // same way.
  ASSERT_EQ(win::sim::SetAdapterIndex(machine_.laptop.wifi.index, 40), 0u);
  Result<std::optional<win::MIB_IPFORWARD_ROW2>> row = GetPinRow(pin);
  ASSERT_TRUE(row.ok()) << row.error().text();
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ((*row)->InterfaceIndex, 40u);
  EXPECT_TRUE(RemovePins({pin}, kAttempt).ok());
  EXPECT_TRUE(RowsTo(pin.ip).empty());
}

TEST_F(RoutePinsTest, APinOfAnInterfaceThatIsGoneCountsAsRemovedButNotAsApplied) {
  RoutePin pin = Pin("203.0.113.10");
  ASSERT_TRUE(ApplyPins({pin}, kAttempt).ok());
  ASSERT_EQ(win::sim::RemoveAdapter(machine_.laptop.wifi.index), 0u);
  // With the interface gone there is no row left to delete, so the removal reports success.
  // Applying and verifying both need a current interface, so for them the failed GUID lookup is an
  // error.
  EXPECT_TRUE(RemovePins({pin}, kAttempt).ok());
  const std::string gone =
      StrCat("route pin InterfaceGUID current identity: ConvertInterfaceGuidToLuid(",
             machine_.laptop.wifi.adapter_name, ")");
  // Only the start of the text is compared, up to the failed conversion and the adapter's name.
  EXPECT_TRUE(HasPrefix(ApplyPins({pin}, kAttempt).text(), gone));
  EXPECT_TRUE(HasPrefix(VerifyPins({pin}, kAttempt).text(), gone));
}

TEST_F(RoutePinsTest, AnyExistingRowBlocksAnAttemptWithoutIdentifier) {
  RoutePin pin = Pin("203.0.113.10");
  // This check takes no attempt and so cannot tell an owned row from a foreign one. It passes
  // while there is no row and later refuses even the row that kAttempt made.
  EXPECT_TRUE(InspectPinsAbsent({pin}).ok());
  ASSERT_TRUE(ApplyPins({pin}, kAttempt).ok());
  EXPECT_EQ(InspectPinsAbsent({pin}).text(),
            "route pin 203.0.113.10 已存在（ifindex=12 metric=6715 protocol=3），拒绝接管");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
