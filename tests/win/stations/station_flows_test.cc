// A station's flows through the machine: carried into the TUN session,
// from the station's own address, only while forwarding, sharing or the
// Mobile Hotspot joins its link to the TUN and the TUN's route wins;
// dropped (with the reason) as soon as one piece is missing. A station with
// an address is the machine's neighbour on its link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/stations/stations_testing.h"
#include "win/sim/winrt/tethering_testing.h"
#include "win/sockets/socket_helpers.h"
#include "win/wintun.h"

namespace vx::win {
namespace {

using testing::Endpoint;
using ::testing::HasSubstr;
using testing::ReceiveDatagram;
using testing::SendAll;
using testing::Socket;

// Builds a simulated machine from a World, opens flows from a station on one of its links, and
// checks whether they come out at the TUN session or are refused with a reason. StationWorld turns
// the description into adapters, addresses, routes, forwarding, sharing and hotspot settings, then
// adds the station. The table test builds a new machine for each case and compares the predicted
// reason with what opening a flow does. The StationFlowTest tests pass bytes between the station's
// socket and the one the session hands over, and follow the station's address through ARP.
constexpr DWORD kCapacity = 0x400000;
constexpr const char* kOutside = "198.51.100.10";

// Names the public side of the sharing. The hosted network is the private side in each case but
// kNone, and kPrivateOnly leaves the public side out.
enum class Share { kNone, kTunPublic, kEthernetPublic, kPrivateOnly };
// Names the adapter whose GUID becomes the hotspot's profile.
enum class Hotspot { kOff, kTunProfile, kWifiProfile };

// One machine of the table: what joins the station's link to the TUN.
struct World {
  // The defaults describe a machine that carries the flow, so a case states only what it changes.
  // The constructor tells "lan" and "hosted_network" apart from other links.
  std::string link = "hosted_network";
  // Applies to the hosted network or to Ethernet, whichever `link` names; with "mobile_hotspot" it
  // changes no adapter.
  bool link_forwarding = true;
  bool tun_forwarding = true;
  bool tun_routes = true;
  bool tun_session = true;
  bool hosted_up = true;
  Share share = Share::kNone;
  Hotspot hotspot = Hotspot::kOff;
  // When false, the station is added without an address and `gateway` goes unused.
  bool address = true;
  std::string gateway;  // "": the link's own address
};

struct Case {
  const char* name;
  World world;
  // A fragment to look for in the reason, not its whole text.
  const char* dropped;  // "" when carried
};

// The laptop, a hosted-network adapter at 192.168.137.1/24 and a TUN with a
// session and the engine's two half routes, as `w` says.
class StationWorld {
 public:
  // The order matters: the TUN adapter must exist before its LUID can carry an address, routes and
  // a session, and its GUID must be known before sharing or the hotspot can refer to it. Checks
  // here are EXPECTs because a fatal gtest assertion cannot be used in a constructor.
  explicit StationWorld(const World& w) {
    laptop_ = sim::MakeLaptop();
    hosted_ = sim::AddAdapter({.friendly_name = "Local Area Connection* 2",
                               .description = "Microsoft Hosted Network Virtual Adapter",
                               .if_type = IF_TYPE_IEEE80211,
                               .physical_address = "02-1a-2b-3c-4d-5f",
                               .oper_status = w.hosted_up ? IfOperStatusUp : IfOperStatusDown,
                               .hardware = false,
                               .ipv4_forwarding = w.link == "hosted_network" && w.link_forwarding,
                               .addresses = {{.address = "192.168.137.1"}}});
    auto adapter = WintunCreateAdapter("vudud", "vx", nullptr);
    EXPECT_EQ(adapter.error, 0u);
    tun_ = adapter.value;
    const NET_LUID luid = WintunGetAdapterLUID(tun_);
    MIB_UNICASTIPADDRESS_ROW address;
    InitializeUnicastIpAddressEntry(&address);
    address.InterfaceLuid = luid;
    address.Address = Endpoint({172, 19, 0, 1}, 0);
    address.OnLinkPrefixLength = 30;
    EXPECT_EQ(CreateUnicastIpAddressEntry(address), 0u);
    if (w.tun_routes) {
      for (std::uint8_t first : {0, 128}) {
        MIB_IPFORWARD_ROW2 route;
        InitializeIpForwardEntry(&route);
        route.InterfaceLuid = luid;
        route.DestinationPrefix.Prefix = Endpoint({first, 0, 0, 0}, 0);
        route.DestinationPrefix.PrefixLength = 1;
        route.NextHop = Endpoint({172, 19, 0, 2}, 0);
        EXPECT_EQ(CreateIpForwardEntry2(route), 0u);
      }
    }
    if (w.tun_session) {
      auto session = WintunStartSession(tun_, kCapacity);
      EXPECT_EQ(session.error, 0u);
      session_ = session.value;
    }
    tun_guid_ = GuidOf(luid);
    if (w.tun_forwarding) SetForwarding(luid);
    // The hosted network got its forwarding setting when it was added; Ethernet came with the
    // laptop, so it is switched on afterwards.
    if (w.link == "lan" && w.link_forwarding) SetForwarding(laptop_.ethernet.luid);
    switch (w.share) {
      case Share::kNone:
        break;
      case Share::kTunPublic:
        EXPECT_EQ(sim::ShareConnection(tun_guid_, ICSSHARINGTYPE_PUBLIC), 0u);
        EXPECT_EQ(sim::ShareConnection(hosted_.guid, ICSSHARINGTYPE_PRIVATE), 0u);
        break;
      case Share::kEthernetPublic:
        EXPECT_EQ(sim::ShareConnection(laptop_.ethernet.guid, ICSSHARINGTYPE_PUBLIC), 0u);
        EXPECT_EQ(sim::ShareConnection(hosted_.guid, ICSSHARINGTYPE_PRIVATE), 0u);
        break;
      case Share::kPrivateOnly:
        EXPECT_EQ(sim::ShareConnection(hosted_.guid, ICSSHARINGTYPE_PRIVATE), 0u);
        break;
    }
    if (w.hotspot != Hotspot::kOff) {
      const std::string profile = w.hotspot == Hotspot::kTunProfile ? tun_guid_ : laptop_.wifi.guid;
      EXPECT_TRUE(sim::TurnOnForeignHotspot("quest", profile, laptop_.wifi.guid));
    }
    EXPECT_TRUE(sim::AddStation({.name = "headset",
                                 .link = w.link,
                                 .lan_adapter = w.link == "lan" ? laptop_.ethernet.guid : ""}));
    if (w.address) {
      const bool lan = w.link == "lan";
      const std::string own = lan ? "10.0.0.5" : "192.168.137.1";
      EXPECT_TRUE(
          sim::SetStationAddress("headset", {.address = lan ? "10.0.0.77" : "192.168.137.100",
                                             .gateway = w.gateway.empty() ? own : w.gateway}));
    }
  }
  // The handle from session() belongs to this adapter, so it must not be used once the world is
  // gone.
  ~StationWorld() {
    if (tun_ != nullptr) WintunCloseAdapter(tun_);
  }

  WINTUN_SESSION_HANDLE session() const { return session_; }
  const sim::AdapterIdentity& hosted() const { return hosted_; }

 private:
  // Finds the adapter by LUID and strips the first and last characters of its name, the braces
  // around the GUID: "{AB}" has four characters, and substr(1, 2) leaves "AB". Gives an empty
  // string when no adapter matches.
  static std::string GuidOf(const NET_LUID& luid) {
    ULONG size = 0;
    std::vector<IP_ADAPTER_ADDRESSES> list;
    GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, &size);
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, &list, &size), 0u);
    for (const auto& a : list) {
      if (a.Luid == luid) return a.AdapterName.substr(1, a.AdapterName.size() - 2);
    }
    return "";
  }
  // Reads the interface's row and writes it back changed, so its other settings keep their values.
  static void SetForwarding(const NET_LUID& luid) {
    MIB_IPINTERFACE_ROW row;
    row.Family = AF_INET;
    row.InterfaceLuid = luid;
    ASSERT_EQ(GetIpInterfaceEntry(&row), 0u);
    row.ForwardingEnabled = 1;
    // Windows rejects an IPv4 row with a site prefix length above 32, and the row read back may
    // hold one, so it is cleared before the write.
    row.SitePrefixLength = 0;
    ASSERT_EQ(SetIpInterfaceEntry(row), 0u);
  }

  sim::Laptop laptop_;
  sim::AdapterIdentity hosted_;
  WINTUN_ADAPTER_HANDLE tun_ = nullptr;
  WINTUN_SESSION_HANDLE session_ = nullptr;
  std::string tun_guid_;
};

TEST(StationFlowsTest, OnlyAMachineThatForwardsToTheTunCarriesTheFlow) {
  // Forwarding reasons read link first, then TUN: "off/on" means off on the link and on at the
  // TUN. The sharing and hotspot cases switch forwarding off, so that a carried flow can be owed
  // only to the sharing or the hotspot.
  const Case cases[] = {
      {"forwarding on the hosted network and the TUN", {}, ""},
      {"forwarding off on the link", {.link_forwarding = false}, "forwarding off/on"},
      {"forwarding off on the TUN", {.tun_forwarding = false}, "forwarding on/off"},
      {"the TUN's routes missing", {.tun_routes = false}, "leaves by Wi-Fi, not by a TUN session"},
      {"the TUN's session not started", {.tun_session = false}, "not by a TUN session"},
      {"the hosted network stopped", {.hosted_up = false}, "is down"},
      {"sharing from the TUN to the hosted network",
       {.link_forwarding = false, .tun_forwarding = false, .share = Share::kTunPublic},
       ""},
      {"sharing from Ethernet",
       {.link_forwarding = false, .tun_forwarding = false, .share = Share::kEthernetPublic},
       "no sharing between them"},
      {"sharing with no public side",
       {.link_forwarding = false, .tun_forwarding = false, .share = Share::kPrivateOnly},
       "no sharing between them"},
      {"the Mobile Hotspot on the TUN's profile",
       {.link = "mobile_hotspot", .tun_forwarding = false, .hotspot = Hotspot::kTunProfile},
       ""},
      {"the Mobile Hotspot on the Wi-Fi's profile",
       {.link = "mobile_hotspot", .tun_forwarding = false, .hotspot = Hotspot::kWifiProfile},
       "the hotspot not on its profile"},
      {"the Mobile Hotspot off", {.link = "mobile_hotspot"}, "is not there"},
      {"a LAN station with forwarding on", {.link = "lan"}, ""},
      {"a LAN station with forwarding off",
       {.link = "lan", .link_forwarding = false},
       "forwarding off/on"},
      {"a LAN station whose gateway is not the PC",
       {.link = "lan", .gateway = "10.0.0.1"},
       "gateway 10.0.0.1 is no address of Ethernet"},
      {"a station without an address", {.address = false}, "no IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the world so that it is destroyed after it: the world's destructor still
    // closes its adapter on this machine.
    vx::testing::ScopedSimMachine machine;
    StationWorld world(c.world);
    const std::string dropped = sim::StationFlowDropped("headset", kOutside);
    // An empty fragment is contained in any text, so HasSubstr would accept every reason; a
    // carried flow needs this exact check.
    if (std::string_view(c.dropped).empty()) {
      EXPECT_EQ(dropped, "");
    } else {
      EXPECT_THAT(dropped, HasSubstr(c.dropped));
    }
    // Opening the flow must agree with the answer above: a socket exactly when there was no reason
    // to drop it, and otherwise the same reason.
    sim::StationFlow flow = sim::OpenStationFlow("headset", IPPROTO_TCP, kOutside, 80);
    EXPECT_EQ(flow.socket != INVALID_SOCKET, dropped.empty()) << flow.dropped;
    EXPECT_EQ(flow.dropped, dropped);
    // No wrapper owns this socket, so it is closed by hand.
    if (flow.socket != INVALID_SOCKET) closesocket(flow.socket);
  }
}

class StationFlowTest : public vx::testing::SimMachineTest {
 protected:
  // Waits up to 30 seconds for the session's next flow. The caller takes over the socket in it and
  // must close it.
  WINTUN_FLOW NextFlow(const StationWorld& world) {
    WINTUN_FLOW flow;
    EXPECT_EQ(WintunReceiveFlow(world.session(), 30'000, &flow), 0u);
    return flow;
  }
};

TEST_F(StationFlowTest, TcpAndUdpArriveFromTheStationsAddressBothWays) {
  StationWorld world({});
  for (int protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
    SCOPED_TRACE(protocol);
    sim::StationFlow flow = sim::OpenStationFlow("headset", protocol, kOutside, 80);
    ASSERT_NE(flow.socket, INVALID_SOCKET) << flow.dropped;
    // Each end goes into an owner as soon as it is known, so a failed ASSERT further down still
    // closes it.
    Socket station(flow.socket);
    WINTUN_FLOW arrived = NextFlow(world);
    Socket relay(arrived.Socket);
    EXPECT_EQ(arrived.Protocol, protocol);
    EXPECT_EQ(arrived.Destination, Endpoint({198, 51, 100, 10}, 80));
    EXPECT_EQ(arrived.Source.sin_addr, (std::array<std::uint8_t, 4>{192, 168, 137, 100}));
    // The test does not choose the source port, so the expected text is built from the port that
    // arrived, converted from network order.
    EXPECT_EQ(flow.source,
              "192.168.137.100:" + std::to_string(PortFromNetwork(arrived.Source.sin_port)));
    ASSERT_EQ(SendAll(station.get(), "hello"), 0u);
    // ReceiveDatagram serves TCP here too: it makes a single recv, whereas ReceiveAll without a
    // limit would wait for the peer to close.
    EXPECT_EQ(ReceiveDatagram(relay.get()).first, "hello");
    ASSERT_EQ(SendAll(relay.get(), "outside:hello"), 0u);
    EXPECT_EQ(ReceiveDatagram(station.get()).first, "outside:hello");
  }
}

TEST_F(StationFlowTest, AStationWithAnAddressAnswersArpOnItsLink) {
  // The station is already on the link but has no address, so the first ARP request finds nobody
  // to answer.
  StationWorld world({.address = false});
  std::array<std::uint8_t, 6> mac{};
  ULONG length = 6;
  EXPECT_EQ(SendARP({192, 168, 137, 100}, {192, 168, 137, 1}, mac.data(), &length),
            ERROR_BAD_NET_NAME);
  ASSERT_TRUE(sim::SetStationAddress("headset",
                                     {.address = "192.168.137.100", .gateway = "192.168.137.1"}));
  // SendARP takes the buffer's size in `length` and returns the address's length there, so it is
  // set again after the failed call.
  length = 6;
  ASSERT_EQ(SendARP({192, 168, 137, 100}, {192, 168, 137, 1}, mac.data(), &length), 0u);
  EXPECT_EQ(mac, (std::array<std::uint8_t, 6>{0x2c, 0x26, 0x17, 0x0a, 0x0b, 0x0c}));
  ULONG size = 0;
  ASSERT_EQ(GetIpNetTable(nullptr, &size, false), ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::uint8_t> table(size);
  ASSERT_EQ(GetIpNetTable(table.data(), &size, false), 0u);
  // Room for the count and exactly one row: the station is the only neighbour.
  ASSERT_EQ(size, 4 + kIpNetRowSize);
  // Only the low byte is compared, which is enough for an index below 256.
  EXPECT_EQ(table[4], world.hosted().index);  // the row's interface index, little-endian
  // The IPv4 address follows the count (4 bytes), the index (4), the physical address's length (4)
  // and its 8-byte field: 4 + 4 + 4 + 8 = 20.
  EXPECT_EQ(std::vector(table.begin() + 20, table.begin() + 24),
            (std::vector<std::uint8_t>{192, 168, 137, 100}));
  ASSERT_TRUE(sim::ClearStationAddress("headset"));
  // With its only row gone, this table answers ERROR_NO_DATA, unlike the UDP owner table, which
  // reports a count of zero.
  EXPECT_EQ(GetIpNetTable(nullptr, &size, false), ERROR_NO_DATA);
}

}  // namespace
}  // namespace vx::win
