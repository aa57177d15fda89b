// Wintun adapters on the machine's one network model: their life as the
// adapter list, the best route and the device list show it, and the flows
// an up session receives once its routes win.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/loopback_services.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/testing.h"
#include "win/sim/devices/device_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sockets/socket_helpers.h"
#include "win/wintun.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;
using testing::Endpoint;
using testing::NewSocket;
using testing::ReceiveAll;
using testing::ReceiveDatagram;
using testing::SendAll;
using testing::Socket;

// Runs Wintun adapters through creation, sessions, routing, closing and the death of their owner,
// checking each stage in the shared network model. RouteEverythingThrough gives an adapter an
// address and two wide routes, which take effect only while a session keeps the adapter up. A
// connection made then surfaces as a flow, whose socket is the far end of the application's
// socket. The fixture also declares an outside time service, so a reply shows whether traffic took
// the tunnel or the physical route.
constexpr std::array<std::uint8_t, 4> kTimeServer = {216, 239, 35, 0};
// This is 4 MiB, a power of two, as session capacities have to be; SessionRefusals covers values
// that are refused.
constexpr DWORD kCapacity = 0x400000;
constexpr GUID kTunGuid = {
    0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

std::optional<IP_ADAPTER_ADDRESSES> Listed(std::string_view name) {
  ULONG size = 0;
  std::vector<IP_ADAPTER_ADDRESSES> list;
  // The first call passes no list and only learns the size; the second fills the list.
  GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, &size);
  if (GetAdaptersAddresses(AF_UNSPEC, 0, &list, &size) != 0) return std::nullopt;
  for (const auto& a : list) {
    // The name must match exactly, including case. A copy is returned, so it stays usable after
    // the adapter changes or disappears, but it does not follow those changes.
    if (a.FriendlyName == name) return a;
  }
  return std::nullopt;
}

ULONG BestInterfaceTo(std::array<std::uint8_t, 4> destination) {
  auto best = GetBestRoute2(nullptr, 0, nullptr, Endpoint(destination, 0), 0);
  // Zero stands for no route, so comparing with a real interface index fails cleanly when the
  // lookup fails.
  return best.ok() ? best.value.BestRoute.InterfaceIndex : 0;
}

// The TUN's address and the two halves of the IPv4 space through it, as
// an engine with automatic routes sets them.
void RouteEverythingThrough(const NET_LUID& luid) {
  MIB_UNICASTIPADDRESS_ROW address;
  InitializeUnicastIpAddressEntry(&address);
  address.InterfaceLuid = luid;
  address.Address = Endpoint({172, 19, 0, 1}, 0);
  address.OnLinkPrefixLength = 30;
  ASSERT_EQ(CreateUnicastIpAddressEntry(address), 0u);
  for (std::uint8_t first : {0, 128}) {
    MIB_IPFORWARD_ROW2 route;
    InitializeIpForwardEntry(&route);
    route.InterfaceLuid = luid;
    route.DestinationPrefix.Prefix = Endpoint({first, 0, 0, 0}, 0);
    route.DestinationPrefix.PrefixLength = 1;
    route.NextHop = Endpoint({172, 19, 0, 2}, 0);
    ASSERT_EQ(CreateIpForwardEntry2(route), 0u);
  }
}

class WintunAdapterTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    laptop_ = sim::MakeLaptop();
    // Datagrams that leave by the physical route for this address and port are answered by time_
    // on its local port.
    ASSERT_EQ(sim::DeclareOutsideService({.address = "216.239.35.0",
                                          .port = 123,
                                          .protocol = IPPROTO_UDP,
                                          .answered_by_port = time_.port()}),
              0u);
  }
  // Sockets taken from flows count as well, so a case has to own and close them before it ends.
  void TearDown() override { EXPECT_EQ(sim::OpenSockets(), 0); }

  sim::Laptop laptop_;
  // As a member it exists before SetUp runs, so its port is known there. The prefix marks replies
  // that came from outside the tunnel.
  vx::testing::UdpResponder time_{[](const std::string& d) { return "outside:" + d; }};
};

TEST_F(WintunAdapterTest, LifecycleShowsInTheAdapterListBestRouteAndDevices) {
  auto adapter = WintunCreateAdapter("vudud", "vx", &kTunGuid);
  ASSERT_EQ(adapter.error, 0u);
  auto listed = Listed("vudud");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->IfType, IF_TYPE_PROP_VIRTUAL);
  EXPECT_EQ(listed->Description, "Wintun Userspace Tunnel");
  EXPECT_EQ(listed->AdapterName, "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  EXPECT_EQ(listed->OperStatus, IfOperStatusDown);
  EXPECT_EQ(listed->Luid, WintunGetAdapterLUID(adapter.value));
  auto devices = sim::NetDeviceInstanceIds();
  EXPECT_NE(std::find(devices.begin(), devices.end(),
                      "SWD\\WINTUN\\{6B29FC40-CA47-1067-B31D-00DD010662DA}"),
            devices.end());

  RouteEverythingThrough(WintunGetAdapterLUID(adapter.value));
  EXPECT_EQ(BestInterfaceTo(kTimeServer), laptop_.wifi.index);  // down: no route through it

  // Starting the session is what brings the adapter up; the routes set earlier then begin to win
  // without being added again.
  auto session = WintunStartSession(adapter.value, kCapacity);
  ASSERT_EQ(session.error, 0u);
  EXPECT_EQ(Listed("vudud")->OperStatus, IfOperStatusUp);
  EXPECT_EQ(BestInterfaceTo(kTimeServer), listed->IfIndex);

  // Ending the session takes the adapter down but leaves it listed, and traffic falls back to
  // Wi-Fi.
  WintunEndSession(session.value);
  EXPECT_EQ(Listed("vudud")->OperStatus, IfOperStatusDown);
  EXPECT_EQ(BestInterfaceTo(kTimeServer), laptop_.wifi.index);

  WintunCloseAdapter(adapter.value);
  EXPECT_FALSE(Listed("vudud"));
  // The devices list was taken while the adapter existed, so closing it must leave exactly one
  // fewer.
  EXPECT_EQ(sim::NetDeviceInstanceIds().size(), devices.size() - 1);
  auto routes = GetIpForwardTable2(AF_INET);
  ASSERT_TRUE(routes.ok());
  // Closing also removes the adapter's routes; no row may still carry its LUID.
  for (const auto& r : routes.value->Table) EXPECT_NE(r.InterfaceLuid, listed->Luid);
}

TEST_F(WintunAdapterTest, ATakenNameOrGuidFails) {
  auto first = WintunCreateAdapter("vudud", "vx", &kTunGuid);
  ASSERT_EQ(first.error, 0u);
  // Names are compared without regard to case, so "VUDUD" collides with "vudud".
  EXPECT_EQ(WintunCreateAdapter("VUDUD", "vx", nullptr).error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WintunCreateAdapter("vudud2", "vx", &kTunGuid).error, ERROR_ALREADY_EXISTS);
  // Name clashes are checked against the laptop's adapters too, not just those made by Wintun.
  EXPECT_EQ(WintunCreateAdapter("Wi-Fi", "vx", nullptr).error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WintunCreateAdapter("", "vx", nullptr).error, ERROR_INVALID_PARAMETER);
  // The failed attempt above left nothing behind: the same name succeeds once the GUID no longer
  // clashes.
  auto second = WintunCreateAdapter("vudud2", "vx", nullptr);
  EXPECT_EQ(second.error, 0u);
  WintunCloseAdapter(second.value);
  WintunCloseAdapter(first.value);
}

TEST_F(WintunAdapterTest, SessionRefusals) {
  auto adapter = WintunCreateAdapter("vudud", "vx", nullptr);
  ASSERT_EQ(adapter.error, 0u);
  // Half the minimum and twice the maximum lie out of range; the minimum plus one is in range but
  // not a power of two. Zero is refused as well.
  for (DWORD capacity : {0u, WINTUN_MIN_RING_CAPACITY / 2, WINTUN_MAX_RING_CAPACITY * 2,
                         WINTUN_MIN_RING_CAPACITY + 1}) {
    EXPECT_EQ(WintunStartSession(adapter.value, capacity).error, ERROR_INVALID_PARAMETER)
        << capacity;
  }
  auto session = WintunStartSession(adapter.value, kCapacity);
  ASSERT_EQ(session.error, 0u);
  // An adapter carries one session at a time, and the refused second start does not disturb the
  // first.
  EXPECT_EQ(WintunStartSession(adapter.value, kCapacity).error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WintunStartSession(nullptr, kCapacity).error, ERROR_INVALID_HANDLE);
  WintunCloseAdapter(adapter.value);  // ends the session too
  WINTUN_FLOW flow;
  // The session handle went stale with the adapter, and using it gives an error instead of
  // waiting.
  EXPECT_EQ(WintunReceiveFlow(session.value, 0, &flow), ERROR_INVALID_HANDLE);
}

TEST_F(WintunAdapterTest, CreationObeysDeclaredFaults) {
  // The fault applies to this function when the adapter name matches. It replaces the work, so no
  // adapter is left in the list afterwards.
  sim::InjectFault(
      {.function = "WintunCreateAdapter", .argument = "vudud", .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(WintunCreateAdapter("vudud", "vx", nullptr).error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Listed("vudud"));
}

// Gives each case an adapter that is already routed and has a running session, so new connections
// turn into flows at once.
class WintunFlowTest : public WintunAdapterTest {
 protected:
  void SetUp() override {
    WintunAdapterTest::SetUp();
    auto adapter = WintunCreateAdapter("vudud", "vx", nullptr);
    ASSERT_EQ(adapter.error, 0u);
    adapter_ = adapter.value;
    RouteEverythingThrough(WintunGetAdapterLUID(adapter_));
    auto session = WintunStartSession(adapter_, kCapacity);
    ASSERT_EQ(session.error, 0u);
    session_ = session.value;
  }
  void TearDown() override {
    // Closing the adapter ends its session too, which is why a case may end the session early or
    // leave it running.
    WintunCloseAdapter(adapter_);
    WintunAdapterTest::TearDown();
  }

  // Waits up to 30 seconds for the next flow. The caller takes over flow.Socket and must close it.
  WINTUN_FLOW NextFlow() {
    WINTUN_FLOW flow;
    EXPECT_EQ(WintunReceiveFlow(session_, 30'000, &flow), 0u);
    return flow;
  }

  WINTUN_ADAPTER_HANDLE adapter_ = nullptr;
  WINTUN_SESSION_HANDLE session_ = nullptr;
};

TEST_F(WintunFlowTest, DatagramsReachTheSessionAndRepliesTheSameSocket) {
  Socket app = NewSocket(SOCK_DGRAM);
  // Connecting alone creates the flow, even for UDP: it is received below before any datagram has
  // been sent.
  ASSERT_EQ(connect(app.get(), Endpoint(kTimeServer, 123)), 0u);
  WINTUN_FLOW flow = NextFlow();
  // The wrapper closes the flow's socket at the end of the case, which the open-socket check in
  // TearDown relies on.
  Socket relay(flow.Socket);
  EXPECT_EQ(flow.Protocol, IPPROTO_UDP);
  EXPECT_EQ(flow.Destination, Endpoint(kTimeServer, 123));
  // The application never bound an address; the source is the TUN's own, because its route won.
  EXPECT_EQ(flow.Source.sin_addr, (std::array<std::uint8_t, 4>{172, 19, 0, 1}));
  ASSERT_EQ(SendAll(app.get(), "ping"), 0u);
  ASSERT_EQ(SendAll(app.get(), "ping2"), 0u);
  // Datagram boundaries survive: two sends arrive as two separate receives, in order.
  EXPECT_EQ(ReceiveDatagram(relay.get()).first, "ping");
  EXPECT_EQ(ReceiveDatagram(relay.get()).first, "ping2");
  ASSERT_EQ(SendAll(relay.get(), "tunnel:ping"), 0u);
  EXPECT_EQ(ReceiveDatagram(app.get()).first, "tunnel:ping");
  EXPECT_EQ(time_.received(), 0);  // the outside saw nothing
}

TEST_F(WintunFlowTest, StreamsCarryBytesExactly) {
  const std::string up = testing::Pattern(2 << 20, 7), down = testing::Pattern(3 << 20, 9);
  Socket app = NewSocket(SOCK_STREAM);
  ASSERT_EQ(connect(app.get(), Endpoint({203, 0, 113, 10}, 443)), 0u);
  WINTUN_FLOW flow = NextFlow();
  Socket relay(flow.Socket);
  EXPECT_EQ(flow.Protocol, IPPROTO_TCP);
  EXPECT_EQ(flow.Destination, Endpoint({203, 0, 113, 10}, 443));
  // Sending and receiving at once needs separate threads, since a send this large could block
  // until the other end reads. Each shutdown marks the end of its stream, which lets the matching
  // ReceiveAll return.
  std::jthread uploader([&] {
    EXPECT_EQ(SendAll(app.get(), up), 0u);
    EXPECT_EQ(shutdown(app.get(), SD_SEND), 0u);
  });
  std::jthread downloader([&] {
    EXPECT_EQ(SendAll(relay.get(), down), 0u);
    EXPECT_EQ(shutdown(relay.get(), SD_SEND), 0u);
  });
  auto [got_up, up_err] = ReceiveAll(relay.get());
  auto [got_down, down_err] = ReceiveAll(app.get());
  EXPECT_EQ(up_err, 0u);
  EXPECT_EQ(down_err, 0u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large strings; the size
  // received is shown instead.
  EXPECT_TRUE(got_up == up) << got_up.size();
  EXPECT_TRUE(got_down == down) << got_down.size();
}

TEST_F(WintunFlowTest, ReceiveWaitsAndEndsWithTheSession) {
  WINTUN_FLOW flow;
  // With no flow waiting, a finite timeout ends as ERROR_NO_MORE_ITEMS, unlike the end of the
  // session further down.
  EXPECT_EQ(WintunReceiveFlow(session_, 50, &flow), ERROR_NO_MORE_ITEMS);
  std::atomic<DWORD> result{0};
  // An infinite wait can finish here only by the session ending. The result is atomic because
  // another thread writes it.
  std::jthread reader([&] { result = WintunReceiveFlow(session_, INFINITE, &flow); });
  std::this_thread::sleep_for(50ms);  // a reader that starts late ends the same way
  WintunEndSession(session_);
  reader.join();
  EXPECT_EQ(result.load(), ERROR_HANDLE_EOF);
  // Without its session the adapter is down and the physical route carries it.
  Socket app = NewSocket(SOCK_DGRAM);
  ASSERT_EQ(connect(app.get(), Endpoint(kTimeServer, 123)), 0u);
  ASSERT_EQ(SendAll(app.get(), "ping"), 0u);
  EXPECT_EQ(ReceiveDatagram(app.get()).first, "outside:ping");
}

// Runs in a process of its own, so that killing it leaves the adapter without an owner. Exit codes
// 1 and 2 tell which step failed.
VX_TEST_CHILD(wintun_session_owner) {
  auto adapter = WintunCreateAdapter("vudud", "vx", &kTunGuid);
  if (!adapter.ok()) return 1;
  RouteEverythingThrough(WintunGetAdapterLUID(adapter.value));
  if (!WintunStartSession(adapter.value, kCapacity).ok()) return 2;
  std::printf("ready\n");
  // Without the flush the line could sit in the buffer, and the parent would keep waiting for it.
  std::fflush(stdout);
  // The process has to stay alive to hold its session until it is killed; the limit ends it should
  // the parent never do so.
  std::this_thread::sleep_for(60s);
  return 0;
}

TEST_F(WintunAdapterTest, AKilledOwnerLeavesItsAdapterDownWithItsRoutes) {
  vx::testing::RunningChild owner("wintun_session_owner", {}, true);
  ASSERT_EQ(owner.ReadLine(), "ready");
  auto listed = Listed("vudud");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->OperStatus, IfOperStatusUp);
  EXPECT_EQ(BestInterfaceTo(kTimeServer), listed->IfIndex);

  // The process gets no chance to clean up. The result is the negated signal number.
  EXPECT_EQ(owner.Kill(), -SIGKILL);
  listed = Listed("vudud");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->OperStatus, IfOperStatusDown);
  int tun_routes = 0;
  auto routes = GetIpForwardTable2(AF_INET);
  ASSERT_TRUE(routes.ok());
  for (const auto& r : routes.value->Table) tun_routes += r.InterfaceLuid == listed->Luid;
  // The comparison adds 1 for each matching row. The two halves of the IPv4 space must remain;
  // other rows for the adapter are allowed.
  EXPECT_GE(tun_routes, 2);
  // The surviving routes have no effect while the adapter is down.
  EXPECT_EQ(BestInterfaceTo(kTimeServer), laptop_.wifi.index);
  // A name taken by the leftover stays taken.
  EXPECT_EQ(WintunCreateAdapter("vudud", "vx", nullptr).error, ERROR_ALREADY_EXISTS);
}

}  // namespace
}  // namespace vx::win
