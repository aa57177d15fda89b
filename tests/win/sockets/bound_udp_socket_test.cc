// Bound UDP sockets on the simulated machine: binds as the machine's
// listeners allow them, rows in the owner table for as long as the socket
// or its process lives, control data in Windows' layout, the interface a
// send leaves by, and closes that end waiting receives.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/process.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sim/sockets/udp_owners_testing.h"
#include "win/winsock.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

// Exercises bound UDP sockets on a machine with two adapters, a hotspot without a gateway and a
// LAN with one. Udp makes an unbound socket, the test binds it, and the results are read from the
// other side: Owners parses the machine's UDP table, DeliverDatagram feeds receives, and
// TakeSentDatagram shows how a send left. Most tests bind port 67, so a socket has to be closed
// before the next bind of that port can be judged. TearDown checks that none is left.
constexpr std::uint8_t kOn[4] = {1, 0, 0, 0};

// Takes the port in host byte order. An empty array for the address, as in Address({}, 67), is the
// wildcard 0.0.0.0.
SOCKADDR_INET Address(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return Ipv4SocketAddress(ip, port);
}

// The length passed on is that of the span, which lets a test hand over a value that is too short.
// DWORD values are given as little-endian bytes, so kOn is 1.
DWORD SetOption(SOCKET s, int level, int name, std::span<const std::uint8_t> value) {
  return setsockopt(s, level, name, value.data(), static_cast<int>(value.size()));
}

class BoundUdpSocketTest : public vx::testing::SimMachineTest {
 protected:
  // The adapter indexes 21 and 7 are fixed because the byte arrays in the tests below contain
  // them. Datagrams already recorded are dropped at the end, so the first one a test takes is its
  // own.
  void SetUp() override {
    hotspot_ = sim::AddAdapter({.friendly_name = "Local Area Connection* 2",
                                .index = 21,
                                .addresses = {{.address = "192.168.137.1"}}})
                   .index;
    lan_ = sim::AddAdapter({.friendly_name = "Ethernet",
                            .index = 7,
                            .addresses = {{.address = "10.77.0.1"}},
                            .gateways = {"10.77.0.254"}})
               .index;
    (void)sim::TakeSentDatagrams();
  }
  void TearDown() override { EXPECT_EQ(sim::OpenSockets(), 0); }

  // Exclusivity is set here, before the caller binds, because it has to be in force when the bind
  // is judged.
  UniqueSocket Udp(bool exclusive = false) {
    auto s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    EXPECT_EQ(s.error, 0u);
    UniqueSocket socket(s.value);
    if (exclusive) {
      EXPECT_EQ(SetOption(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, kOn), 0u);
    }
    return socket;
  }

  // Owners of `port` in the machine's table.
  std::vector<DWORD> Owners(std::uint16_t port) {
    DWORD size = 0;
    // The first call has no buffer and only learns the size; the second fills the table.
    GetExtendedUdpTable(nullptr, &size, false, AF_INET, UDP_TABLE_OWNER_PID, 0);
    std::vector<std::uint8_t> buf(size);
    EXPECT_EQ(GetExtendedUdpTable(buf.data(), &size, false, AF_INET, UDP_TABLE_OWNER_PID, 0), 0u);
    std::vector<DWORD> out;
    // The table is a four-byte count followed by rows of twelve bytes: address, port and process
    // id, four bytes each. The loop goes by the buffer's size, so an empty table yields no owners.
    for (std::size_t at = 4; at + 12 <= buf.size(); at += 12) {
      // The port is in network byte order in the first two bytes of its field: 67 is stored as 0,
      // 67.
      if ((buf[at + 4] << 8 | buf[at + 5]) != port) continue;
      DWORD pid;
      std::memcpy(&pid, &buf[at + 8], 4);
      out.push_back(pid);
    }
    return out;
  }

  ULONG hotspot_ = 0;
  ULONG lan_ = 0;
};

TEST_F(BoundUdpSocketTest, BindsShareAPortOnlyAsTheirExclusivityAllows) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> first;
    bool first_exclusive;
    std::array<std::uint8_t, 4> second;
    bool second_exclusive;
    DWORD want;
  };
  const std::array<std::uint8_t, 4> any{}, hotspot{192, 168, 137, 1}, lan{10, 77, 0, 1};
  // Exclusivity on either side refuses an overlapping address, and the wildcard overlaps both
  // adapters. Different addresses may each be exclusive. Without exclusivity the wildcard and a
  // specific address can share the port, but the same address twice cannot.
  for (const Case& c : {
           Case{"exclusive, then anything on the port", any, true, hotspot, false, WSAEADDRINUSE},
           Case{"anything, then exclusive on the port", hotspot, false, any, true, WSAEADDRINUSE},
           Case{"exclusive on other addresses", hotspot, true, lan, true, 0},
           Case{"the same address twice", hotspot, false, hotspot, false, WSAEADDRINUSE},
           Case{"wildcard beside an address, shared", any, false, lan, false, 0},
       }) {
    SCOPED_TRACE(c.name);
    // Both sockets close at the end of the pass, which frees port 67 for the next case.
    UniqueSocket a = Udp(c.first_exclusive);
    ASSERT_EQ(bind(a.get(), Address(c.first, 67)), 0u);
    UniqueSocket b = Udp(c.second_exclusive);
    EXPECT_EQ(bind(b.get(), Address(c.second, 67)), c.want);
    // A refused bind must leave no row behind, so just the first socket is listed then.
    EXPECT_EQ(Owners(67).size(), c.want == 0 ? 2u : 1u);
  }
  // Listeners of others count too: a service's and a declared one.
  ASSERT_TRUE(sim::SetService(
      {.name = "SharedAccess", .state = SERVICE_RUNNING, .udp_ports = {{"0.0.0.0", 67}}}));
  // This one socket is used for three binds: a refused bind leaves it unbound, so it can still
  // take port 5354 at the end.
  UniqueSocket exclusive = Udp(true);
  EXPECT_EQ(bind(exclusive.get(), Address(any, 67)), WSAEADDRINUSE);
  ASSERT_TRUE(sim::AddUdpListener("10.77.0.1", 5353, 4'200'900));
  EXPECT_EQ(bind(exclusive.get(), Address(any, 5353)), WSAEADDRINUSE);
  EXPECT_EQ(bind(exclusive.get(), Address(any, 5354)), 0u);
}

TEST_F(BoundUdpSocketTest, OptionsAndBindsRefuseWhatWindowsRefuses) {
  UniqueSocket s = Udp();
  // One byte short of the DWORD the option needs.
  const std::uint8_t three[3] = {1, 0, 0};
  EXPECT_EQ(SetOption(s.get(), SOL_SOCKET, SO_BROADCAST, three), WSAEFAULT);
  EXPECT_EQ(SetOption(s.get(), SOL_SOCKET, 0x7777, kOn), WSAENOPROTOOPT);
  // Address reuse and exclusive use rule each other out, so once this is set the next call must
  // fail.
  ASSERT_EQ(SetOption(s.get(), SOL_SOCKET, SO_REUSEADDR, kOn), 0u);
  EXPECT_EQ(SetOption(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, kOn), WSAEINVAL);
  EXPECT_EQ(getsockname(s.get()).error, WSAEINVAL);
  // The address belongs to neither adapter. The socket stays unbound after the failure, which the
  // next bind relies on.
  EXPECT_EQ(bind(s.get(), Address({192, 168, 1, 99}, 67)), WSAEADDRNOTAVAIL);
  // Port 0 asks for a free port, which comes from the dynamic range starting at 49152. A bound
  // socket cannot be bound a second time.
  ASSERT_EQ(bind(s.get(), Address({}, 0)), 0u);
  auto name = getsockname(s.get());
  ASSERT_EQ(name.error, 0u);
  EXPECT_GE(PortFromNetwork(name.value.sin_port), 49152);
  EXPECT_EQ(bind(s.get(), Address({}, 68)), WSAEINVAL);
  EXPECT_EQ(SetOption(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, kOn), WSAEINVAL);
  EXPECT_EQ(WSASocketW(AF_INET6, SOCK_DGRAM, 0, nullptr, 0, 0).error, WSAEAFNOSUPPORT);
}

TEST_F(BoundUdpSocketTest, AReceiveHandsUpPacketInformationInWindowsLayout) {
  UniqueSocket s = Udp();
  ASSERT_EQ(SetOption(s.get(), IPPROTO_IP, IP_PKTINFO, kOn), 0u);
  ASSERT_EQ(bind(s.get(), Address({}, 67)), 0u);
  ASSERT_TRUE(sim::DeliverDatagram({.source = "192.168.137.50",
                                    .source_port = 68,
                                    .destination = "255.255.255.255",
                                    .interface_index = hotspot_,
                                    .bytes = "discover"}));
  char data[64];
  char control[128];
  SOCKADDR_INET from;
  // On input `control` is the room available; the receive shrinks it to the part it filled.
  WSAMSG msg{.name = &from, .buffer = data, .control = control};
  auto got = WSARecvMsg(s.get(), &msg);
  ASSERT_EQ(got.error, 0u);
  EXPECT_EQ(std::string(data, got.value), "discover");
  EXPECT_EQ(from, Address({192, 168, 137, 50}, 68));
  EXPECT_EQ(msg.dwFlags, 0u);
  const std::uint8_t want[] = {24, 0, 0, 0, 0,   0,   0,   0,   0,  0, 0, 0,
                               19, 0, 0, 0, 255, 255, 255, 255, 21, 0, 0, 0};
  ASSERT_EQ(msg.control.size(), sizeof want);
  EXPECT_EQ(std::memcmp(msg.control.data(), want, sizeof want), 0);

  // A control buffer too small: cut, and said so.
  ASSERT_TRUE(sim::DeliverDatagram({.interface_index = hotspot_, .bytes = "x"}));
  // The information needs 24 bytes and only 16 are offered. The receive still succeeds, and the
  // flag is the only sign of the loss.
  WSAMSG small{.name = &from, .buffer = data, .control = std::span(control, 16)};
  ASSERT_EQ(WSARecvMsg(s.get(), &small).error, 0u);
  EXPECT_EQ(small.dwFlags, MSG_CTRUNC);
  EXPECT_EQ(small.control.size(), 16u);

  // A datagram longer than the buffer fills it and fails.
  ASSERT_TRUE(sim::DeliverDatagram({.interface_index = hotspot_, .bytes = std::string(100, 'y')}));
  WSAMSG shorter{.name = &from, .buffer = data, .control = control};
  auto cut = WSARecvMsg(s.get(), &shorter);
  EXPECT_EQ(cut.error, WSAEMSGSIZE);
  // 64 of the 100 bytes are delivered along with the error, so the count is valid although the
  // call failed.
  EXPECT_EQ(cut.value, sizeof data);
  EXPECT_EQ(shorter.dwFlags & MSG_TRUNC, MSG_TRUNC);
}

TEST_F(BoundUdpSocketTest, ASendLeavesByItsPacketInformationElseUnicastIfElseTheBestRoute) {
  UniqueSocket s = Udp();
  ASSERT_EQ(bind(s.get(), Address({}, 67)), 0u);
  char data[] = "offer";
  SOCKADDR_INET to = Address({192, 168, 137, 50}, 68);
  // `to` is captured by reference, so assigning it later redirects the following sends. The length
  // 5 leaves out the string's closing zero.
  auto send = [&](std::span<char> control) {
    return WSASendMsg(s.get(), {.name = &to, .buffer = {data, 5}, .control = control}, 0);
  };
  // Takes the datagram off the record, so one call belongs to one send. If nothing was sent within
  // a second it gives 0, which matches neither adapter.
  auto left_by = [&] {
    auto d = sim::TakeSentDatagram(1s);
    return d ? d->interface_index : 0;
  };
  ASSERT_EQ(send({}).error, 0u);
  EXPECT_EQ(left_by(), hotspot_) << "best route: the hotspot subnet";

  const std::uint8_t lan_index[4] = {0, 0, 0, 7};  // network byte order
  // The destination lies in the hotspot's subnet, so leaving by the LAN shows that the option
  // overrides the route. It stays set for the next send, where the packet information must win
  // over it.
  ASSERT_EQ(SetOption(s.get(), IPPROTO_IP, IP_UNICAST_IF, lan_index), 0u);
  ASSERT_EQ(send({}).error, 0u);
  EXPECT_EQ(left_by(), lan_);

  // The index at the end is 21, the hotspot. The address before it is left zero, so the source is
  // filled in from that adapter: 192.168.137.1.
  char info[24] = {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0};
  auto sent = send(info);
  ASSERT_EQ(sent.error, 0u);
  EXPECT_EQ(sent.value, 5u);
  auto d = sim::TakeSentDatagram(1s);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->interface_index, hotspot_);
  EXPECT_EQ(d->source, "192.168.137.1");
  EXPECT_EQ(d->source_port, 67);

  info[0] = 12;  // shorter than a header
  EXPECT_EQ(send(info).error, WSAEINVAL);
  to = Address({255, 255, 255, 255}, 68);
  EXPECT_EQ(send({}).error, WSAEACCES) << "a broadcast needs SO_BROADCAST";
}

TEST_F(BoundUdpSocketTest, ACloseEndsAWaitingReceiveAndTheSocketWithIt) {
  UniqueSocket s = Udp();
  ASSERT_EQ(bind(s.get(), Address({}, 67)), 0u);
  // A copy of the raw value is needed because `s` gives up its handle on Close, while the checks
  // at the end use the closed one.
  const SOCKET raw = s.get();
  auto receive = std::async(std::launch::async, [raw] {
    char data[16];
    WSAMSG msg{.buffer = data};
    return WSARecvMsg(raw, &msg).error;
  });
  // Closing before the receive has begun would test a call on a dead socket, not a wait that is
  // interrupted.
  ASSERT_TRUE(sim::WaitForWaitingReceives(1, 10s));
  EXPECT_EQ(receive.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(s.Close(), 0u);
  ASSERT_EQ(receive.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(receive.get(), WSAEINTR);
  EXPECT_EQ(closesocket(raw), WSAENOTSOCK);
  EXPECT_EQ(bind(raw, Address({}, 68)), WSAENOTSOCK);
  EXPECT_TRUE(Owners(67).empty());
}

TEST_F(BoundUdpSocketTest, AReceiveLimitEndsTheWait) {
  UniqueSocket s = Udp();
  ASSERT_EQ(bind(s.get(), Address({}, 67)), 0u);
  // 50 milliseconds. No datagram is delivered, so only this limit can end the receive.
  const std::uint8_t ms50[4] = {50, 0, 0, 0};
  ASSERT_EQ(SetOption(s.get(), SOL_SOCKET, SO_RCVTIMEO, ms50), 0u);
  char data[16];
  WSAMSG msg{.buffer = data};
  EXPECT_EQ(WSARecvMsg(s.get(), &msg).error, WSAETIMEDOUT);
}

// Runs in a process of its own and dies by SIGKILL, which leaves no chance to close the socket.
// The exit codes 3 and 4 tell a failed setup and a survived signal apart from the expected death.
VX_TEST_CHILD(bind_udp_67_and_die) {
  auto s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  if (s.error != 0 || bind(s.value, Address({}, 67)) != 0) return 3;
  std::raise(SIGKILL);
  return 4;
}

TEST_F(BoundUdpSocketTest, ABoundSocketsRowLastsUntilItClosesOrItsProcessIsGone) {
  {
    UniqueSocket s = Udp();
    ASSERT_EQ(bind(s.get(), Address({}, 67)), 0u);
    EXPECT_EQ(Owners(67), std::vector<DWORD>{GetCurrentProcessId()});
  }
  EXPECT_TRUE(Owners(67).empty());
  // A child killed by a signal is reported as the negative signal number, so this also proves that
  // its bind had succeeded.
  EXPECT_EQ(vx::testing::RunChild("bind_udp_67_and_die"), -SIGKILL);
  EXPECT_TRUE(Owners(67).empty()) << "the dead child's socket is gone with it";
  // An exclusive wildcard bind would be refused by any leftover holder of port 67, so it confirms
  // what the table says.
  UniqueSocket again = Udp(true);
  EXPECT_EQ(bind(again.get(), Address({}, 67)), 0u);
}

}  // namespace
}  // namespace vx::win
