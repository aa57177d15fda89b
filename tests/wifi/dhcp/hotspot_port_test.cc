// The DHCP socket over both backends: reserved exclusively with its
// options before it binds, tied to the hotspot interface, hearing only the
// hotspot side and answering only through it.
#include "wifi/dhcp/hotspot_port.h"

#include <gtest/gtest.h>

#include <thread>

#include "port_fixture.h"
#include "wifi/dhcp/packet_info.h"
#include "wifi/dhcp/udp_owners.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/testing.h"

namespace vx::wifi::testing {
namespace {

// Exercises the port in its two steps: ReserveDhcpPort binds UDP/67 exclusively, then
// ActivateDhcpPort turns that socket into a connection for the hotspot interface. PortWorld plays
// the peers on the hotspot and on the LAN. HotspotPortTest is instantiated for the simulated and
// the host backend, HotspotPortMetadataTest uses only the simulated one. That something was
// dropped or not sent is shown by order: the unwanted datagram would have to arrive ahead of the
// one the test expects.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  // Only a view, nothing is copied. A temporary string passed in lives to the end of the full
  // expression, so the span may be used within that call but not kept.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class HotspotPortTest : public vx::testing::SimMachineTest,
                        public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override { world_.SetUp(GetParam()); }

  std::unique_ptr<HotspotPacketConn> Serve() {
    // ASSERT cannot be used in a function that returns a value, so failures are recorded with
    // EXPECT and end in nullptr, which callers must check before use.
    auto socket = ReserveDhcpPort();
    EXPECT_TRUE(socket.ok()) << socket.error().text();
    if (!socket.ok()) return nullptr;
    auto conn = ActivateDhcpPort(*socket, world_.hotspot_index());
    EXPECT_TRUE(conn.ok()) << conn.error().text();
    return conn.ok() ? std::move(*conn) : nullptr;
  }

  // The next datagram the connection returns, as text.
  std::string Read(HotspotPacketConn& conn) {
    // Without a deadline, a datagram that never arrives would hang the test; this way it becomes
    // an error text after 10 s.
    EXPECT_FALSE(conn.SetReadDeadline(SteadyClock::now() + 10s));
    std::vector<std::uint8_t> buf(4096);
    auto got = conn.ReadFrom(buf);
    if (!got.ok()) return "error: " + got.error().text();
    // The buffer is larger than the datagram and has no terminator, so the length comes from the
    // result.
    return std::string(reinterpret_cast<const char*>(buf.data()), got->size);
  }

  PortWorld world_;
};

TEST_P(HotspotPortTest, TheReservedPortIsThisProcesssAloneAndASecondBindFails) {
  auto first = ReserveDhcpPort();
  ASSERT_TRUE(first.ok()) << first.error().text();
  auto owners = Udp67Owners();
  ASSERT_TRUE(owners.ok()) << owners.error().text();
  EXPECT_EQ(*owners, UdpOwners{win::GetCurrentProcessId()});

  auto second = ReserveDhcpPort();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(IsWin32(second.error(), win::WSAEADDRINUSE)) << second.error().text();
  // The failed attempt must have closed its own socket: the one still open is the first, which
  // also keeps its entry in the owner table.
  EXPECT_EQ(win::sim::OpenSockets(), 1);
  EXPECT_EQ(*Udp67Owners(), UdpOwners{win::GetCurrentProcessId()});

  EXPECT_FALSE((*first)->Close());
  EXPECT_TRUE(Udp67Owners()->empty());
  // Here a second Close is an error, unlike the server's Close, which repeats its first result.
  EXPECT_TRUE(Is((*first)->Close(), ErrSocketClosed()));
}

TEST_P(HotspotPortTest, EachPreBindOptionsFailureHasItsTextAndBindsNothing) {
  struct Case {
    const char* option;
    std::string want;
  };
  // The arguments are option numbers: -5 is ~SO_REUSEADDR, 32 is SO_BROADCAST (0x20) and 19 is
  // IP_PKTINFO.
  for (const Case& c : {Case{"-5", "SO_EXCLUSIVEADDRUSE: "}, Case{"32", "SO_BROADCAST: "},
                        Case{"19", "IP_PKTINFO: "}}) {
    SCOPED_TRACE(c.option);
    win::sim::InjectFault(
        {.function = "setsockopt", .argument = c.option, .error = win::WSAENOBUFS});
    auto socket = ReserveDhcpPort();
    ASSERT_FALSE(socket.ok());
    EXPECT_EQ(socket.error().text(), c.want + win::FormatMessageW(win::WSAENOBUFS));
    // The socket already exists when an option is set on it, so each of these failures has to
    // close it again.
    EXPECT_EQ(win::sim::OpenSockets(), 0);
    EXPECT_TRUE(Udp67Owners()->empty());
  }
  auto socket = ReserveDhcpPort();
  EXPECT_TRUE(socket.ok()) << socket.error().text();
}

TEST_P(HotspotPortTest, OnlyTheHotspotSidesDatagramsAreReturned) {
  auto conn = Serve();
  ASSERT_NE(conn, nullptr);
  // Sent first on purpose: if LAN traffic were let through, the Read below would return this text
  // instead.
  ASSERT_TRUE(world_.FromLan("from the LAN"));
  ASSERT_TRUE(world_.FromHotspot("from the hotspot"));
  EXPECT_EQ(Read(*conn), "from the hotspot");
  ASSERT_TRUE(world_.FromHotspot("broadcast", "255.255.255.255"));
  EXPECT_EQ(Read(*conn), "broadcast");
}

TEST_P(HotspotPortTest, AnOversizedDatagramAndAResetAreDroppedAndReadingGoesOn) {
  auto conn = Serve();
  ASSERT_NE(conn, nullptr);
  // 5000 bytes do not fit the 4096 that Read offers. The datagram has to go as a whole, since a
  // cut message must not pass for a complete one.
  ASSERT_TRUE(world_.FromHotspot(std::string(5000, 'x')));
  ASSERT_TRUE(world_.FromHotspot("after the big one"));
  EXPECT_EQ(Read(*conn), "after the big one");

  // On a UDP socket these codes report the fate of an earlier send, such as an ICMP port
  // unreachable. The socket itself still works, so they must not end the reading.
  for (win::DWORD reset : {win::WSAECONNRESET, win::WSAENETRESET}) {
    // Armed before the datagram is sent, so that a single Read has to get past the failing receive
    // and still return the text.
    win::sim::InjectFault({.function = "WSARecvMsg", .error = reset});
    ASSERT_TRUE(world_.FromHotspot("after a reset"));
    EXPECT_EQ(Read(*conn), "after a reset");
  }
}

TEST_P(HotspotPortTest, AnyOtherReceiveErrorEndsTheRead) {
  auto conn = Serve();
  ASSERT_NE(conn, nullptr);
  win::sim::InjectFault({.function = "WSARecvMsg", .error = win::WSAENETDOWN});
  std::vector<std::uint8_t> buf(4096);
  auto got = conn->ReadFrom(buf);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(IsWin32(got.error(), win::WSAENETDOWN));
  // A failing receive has to stay distinct from bad packet information, which costs only one
  // datagram while reading goes on.
  EXPECT_FALSE(IsPacketMetadataError(got.error()));
  EXPECT_EQ(conn->ReadFrom({}).error().text(), "DHCP ReadFrom 缓冲区为空");
}

TEST_P(HotspotPortTest, ABroadcastLeavesOnlyOnTheHotspotSideWithTheStacksSource) {
  auto conn = Serve();
  ASSERT_NE(conn, nullptr);
  auto sent = conn->WriteTo(Bytes("offer"), {.ip = IpAddress::V4(255, 255, 255, 255), .port = 68});
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  EXPECT_EQ(*sent, 5u);
  auto seen = world_.OnHotspot();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->bytes, "offer");
  EXPECT_EQ(seen->source, "192.168.137.1");
  EXPECT_EQ(seen->source_port, 67);
  EXPECT_EQ(seen->destination, "255.255.255.255");
  // Had the broadcast gone out on the LAN too, it would come before this.
  ASSERT_TRUE(world_.MarkLan("marker"));
  auto lan = world_.OnLan();
  ASSERT_TRUE(lan.has_value());
  EXPECT_EQ(lan->bytes, "marker");
}

TEST_P(HotspotPortTest, UnicastLeavesByTheHotspotInterfaceWhereNoRouteLeads) {
  auto socket = ReserveDhcpPort();
  ASSERT_TRUE(socket.ok()) << socket.error().text();
  // Without an interface of its own, nothing leads to that address.
  win::SOCKADDR_INET to = win::Ipv4SocketAddress({192, 168, 99, 9}, 68);
  char data[] = "ack";
  // Sent on the socket directly and without control data, so no interface is named in the message.
  // The length 3 leaves out the terminating zero of the four byte array.
  win::WSAMSG msg{.name = &to, .buffer = {data, 3}};
  // This failure is the control for the send below: the same message goes out again unchanged, so
  // its success can only come from the activation in between.
  auto unrouted = (*socket)->SendMsg(msg);
  ASSERT_FALSE(unrouted.ok());
  EXPECT_TRUE(IsWin32(unrouted.error(), win::WSAENETUNREACH)) << unrouted.error().text();

  auto conn = ActivateDhcpPort(*socket, world_.hotspot_index());
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  auto sent = (*socket)->SendMsg(msg);  // no packet information: IP_UNICAST_IF decides
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  auto seen = world_.OnHotspot();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->bytes, "ack");
  EXPECT_EQ(seen->destination, kOffLinkOnHotspot);
}

TEST_P(HotspotPortTest, DestinationsMustBeIpv4WithAPort) {
  auto conn = Serve();
  ASSERT_NE(conn, nullptr);
  struct Case {
    UdpAddr to;
    std::string want;
  };
  const IpAddress mapped = *IpAddress::Parse("::ffff:192.168.137.50");
  // -1 and 65536 lie just outside the 16-bit port range. Cut down to 16 bits they would turn into
  // 65535 and 0, so the check has to come before any narrowing.
  for (const Case& c : {
           Case{{.ip = *IpAddress::Parse("fe80::1"), .port = 68},
                "DHCP 目标地址无效: [fe80::1]:68"},
           Case{{.ip = IpAddress(), .port = 68}, "DHCP 目标地址无效: invalid IP:68"},
           Case{{.ip = IpAddress::V4(192, 168, 137, 50), .port = -1},
                "DHCP 目标地址无效: 192.168.137.50:-1"},
           Case{{.ip = IpAddress::V4(192, 168, 137, 50), .port = 65536},
                "DHCP 目标地址无效: 192.168.137.50:65536"},
       }) {
    EXPECT_EQ(conn->WriteTo(Bytes("x"), c.to).error().text(), c.want);
  }
  // An empty payload is no error and reports 0 bytes.
  EXPECT_EQ(*conn->WriteTo({}, {.ip = IpAddress::V4(1, 2, 3, 4), .port = 68}), 0u);
  auto sent = conn->WriteTo(Bytes("mapped"), {.ip = mapped, .port = 68});
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  auto seen = world_.OnHotspot();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->destination, kHotspotPeer);
}

TEST_P(HotspotPortTest, ACloseFromAnotherTaskEndsABlockedRead) {
  auto conn = Serve();
  ASSERT_NE(conn, nullptr);
  // Written by the reader and looked at only after join, so it needs no lock. It starts out as a
  // success, so a read that stored no error would fail the test.
  Result<Datagram> got = Datagram{};
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(4096);
    got = conn->ReadFrom(buf);
  });
  // The reader is waiting in the receive (or about to): the close ends it
  // either way.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(conn->Close());
  reader.join();
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(IsPacketMetadataError(got.error()));
  // The port is free again even though a read was under way when the close came.
  EXPECT_TRUE(Udp67Owners()->empty());
}

TEST_P(HotspotPortTest, AReadDeadlineEndsTheRead) {
  auto conn = Serve();
  ASSERT_NE(conn, nullptr);
  ASSERT_FALSE(conn->SetReadDeadline(SteadyClock::now() + 50ms));
  std::vector<std::uint8_t> buf(4096);
  auto got = conn->ReadFrom(buf);
  ASSERT_FALSE(got.ok());
  // The deadline ends the read and not the connection, which can still tell its local port below.
  EXPECT_TRUE(IsWin32(got.error(), win::WSAETIMEDOUT)) << got.error().text();
  EXPECT_EQ(conn->LocalAddr().port, 67);
}

// The last argument makes the test names, so a failure shows which backend it happened on.
INSTANTIATE_TEST_SUITE_P(Backends, HotspotPortTest,
                         ::testing::Values(Backend::kSimulated, Backend::kHost), BackendName);

// What only scripted peers can hand up: packet information missing, with
// index 0, or cut short by the stack. Each datagram is dropped, and the
// next one is still read.
class HotspotPortMetadataTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { world_.SetUp(Backend::kSimulated); }
  PortWorld world_;
};

TEST_F(HotspotPortMetadataTest, DatagramsWithoutUsablePacketInformationAreDropped) {
  auto socket = ReserveDhcpPort();
  ASSERT_TRUE(socket.ok());
  auto conn = ActivateDhcpPort(*socket, world_.hotspot_index());
  ASSERT_TRUE(conn.ok());
  const unsigned hotspot = world_.hotspot_index();
  for (const win::sim::PeerDatagram& bad : {
           win::sim::PeerDatagram{
               .interface_index = hotspot, .bytes = "none", .packet_info = false},
           win::sim::PeerDatagram{.interface_index = 0, .bytes = "index 0"},
           win::sim::PeerDatagram{
               .interface_index = hotspot, .bytes = "cut", .control_truncated = true},
       }) {
    SCOPED_TRACE(bad.bytes);
    ASSERT_TRUE(win::sim::DeliverDatagram(bad));
    // A good datagram follows each bad one, so this one ReadFrom must pass over the bad one and
    // return "good". Handing up the bad one would show in the text, and reporting it as an error
    // would fail the ASSERT.
    ASSERT_TRUE(win::sim::DeliverDatagram({.interface_index = hotspot, .bytes = "good"}));
    std::vector<std::uint8_t> buf(4096);
    auto got = (*conn)->ReadFrom(buf);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), got->size), "good");
  }
  // Index 0 names no interface, so it is refused even for a socket that is properly reserved.
  EXPECT_EQ(NewHotspotPacketConn(*socket, 0).error().text(), "热点 ifindex 无效");
}

}  // namespace
}  // namespace vx::wifi::testing
