// Sockets to the world outside the machine: a loopback destination reaches
// this host's loopback; a public one follows the best route to the outside
// table, which answers only what a test declared; everything else is
// unreachable or unknown, noted, and nothing is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/loopback_services.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/outside.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sockets/socket_helpers.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;
using testing::Endpoint;
using testing::NewSocket;
using testing::ReceiveAll;
using testing::ReceiveDatagram;
using testing::SendAll;
using testing::Socket;
using vx::testing::TcpEcho;
using vx::testing::UdpResponder;

// Connects sockets to public addresses that the simulation maps onto small servers on this host's
// loopback. SetUp declares a UDP time service and a TCP web service, answered by time_ and echo_;
// a connect looks up the route first and the declared table next. Destinations that find no entry
// are listed by UnansweredOutside, and the servers' own counters show whether traffic got through.
// TearDown requires that sockets and address results have been released.
constexpr std::array<std::uint8_t, 4> kTimeServer = {216, 239, 35, 0};
constexpr std::array<std::uint8_t, 4> kWebServer = {203, 0, 113, 10};
// Declared by no test, so it stands for a routable address that nothing answers.
constexpr std::array<std::uint8_t, 4> kNowhere = {198, 51, 100, 7};

class OutsideWorldTest : public vx::testing::SimMachineTest {
 protected:
  // The servers are members and exist before SetUp runs, so their ports are already known here.
  // MakeLaptop supplies the adapter whose default route leads to the public addresses.
  void SetUp() override {
    sim::MakeLaptop();
    ASSERT_EQ(sim::DeclareOutsideService({.address = "216.239.35.0",
                                          .port = 123,
                                          .protocol = IPPROTO_UDP,
                                          .answered_by_port = time_.port(),
                                          .name = "time.example"}),
              0u);
    ASSERT_EQ(sim::DeclareOutsideService({.address = "203.0.113.10",
                                          .port = 80,
                                          .protocol = IPPROTO_TCP,
                                          .answered_by_port = echo_.port(),
                                          .name = "www.example"}),
              0u);
  }
  void TearDown() override {
    EXPECT_EQ(sim::OpenSockets(), 0);
    EXPECT_EQ(sim::OpenAddrInfoResults(), 0);
  }

  // The reply is the request with "time:" in front, which tells a real answer from an echo of the
  // sent bytes.
  UdpResponder time_{[](const std::string& d) { return "time:" + d; }};
  TcpEcho echo_;
};

TEST_F(OutsideWorldTest, UdpReachesTheDeclaredServiceAndItsReplyComesBack) {
  Socket s = NewSocket(SOCK_DGRAM);
  ASSERT_EQ(connect(s.get(), Endpoint(kTimeServer, 123)), 0u);
  ASSERT_EQ(SendAll(s.get(), "ping"), 0u);
  auto [reply, err] = ReceiveDatagram(s.get());
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(reply, "time:ping");
  // Traffic to a declared service must not be noted as unanswered.
  EXPECT_TRUE(sim::UnansweredOutside().empty());
}

TEST_F(OutsideWorldTest, TcpCarriesBytesExactlyBothWays) {
  // 3 << 20 is 3,145,728 bytes, more than one send or receive would normally carry.
  const std::string payload = testing::Pattern(3 << 20);
  Socket s = NewSocket(SOCK_STREAM);
  ASSERT_EQ(connect(s.get(), Endpoint(kWebServer, 80)), 0u);
  // Sending runs beside receiving because the echo comes back while data is still going out. On
  // one thread, both directions could fill their buffers and block.
  std::jthread sender([&] {
    EXPECT_EQ(SendAll(s.get(), payload), 0u);
    // Ends only the sending half, so the echo can finish while this side goes on reading to the
    // end.
    EXPECT_EQ(shutdown(s.get(), SD_SEND), 0u);
  });
  auto [echoed, err] = ReceiveAll(s.get());
  sender.join();
  EXPECT_EQ(err, 0u);
  // Compared as a bool so that a mismatch prints the two sizes and not megabytes of payload.
  EXPECT_TRUE(echoed == payload) << echoed.size() << " of " << payload.size() << " bytes";
}

TEST_F(OutsideWorldTest, LoopbackDestinationsReachTheHostsLoopback) {
  Socket s = NewSocket(SOCK_STREAM);
  ASSERT_EQ(connect(s.get(), Endpoint({127, 0, 0, 1}, echo_.port())), 0u);
  ASSERT_EQ(SendAll(s.get(), "hello"), 0u);
  // Exactly five bytes are asked for because the connection stays open and no end of stream would
  // stop the read.
  EXPECT_EQ(ReceiveAll(s.get(), 5).first, "hello");

  Socket refused = NewSocket(SOCK_STREAM);
  UdpResponder holder([](const std::string&) { return std::nullopt; });  // a port no TCP holds
  EXPECT_EQ(connect(refused.get(), Endpoint({127, 0, 0, 1}, holder.port())), WSAECONNREFUSED);
}

TEST_F(OutsideWorldTest, ReceiveDeadlineEndsTheWaitWithTimedOut) {
  // Returning no value makes the responder take the datagram and send nothing back.
  UdpResponder silent([](const std::string&) { return std::nullopt; });
  ASSERT_EQ(sim::DeclareOutsideService({.address = "216.239.35.4",
                                        .port = 123,
                                        .protocol = IPPROTO_UDP,
                                        .answered_by_port = silent.port()}),
            0u);
  // One destination is declared but silent, the other is not declared at all. The caller sees the
  // same timeout for both, and only the first one's datagram arrives, hence the count of 1 at the
  // end.
  for (auto destination : {std::array<std::uint8_t, 4>{216, 239, 35, 4}, kNowhere}) {
    Socket s = NewSocket(SOCK_DGRAM);
    ASSERT_EQ(testing::SetReceiveTimeout(s, 200), 0u);
    ASSERT_EQ(connect(s.get(), Endpoint(destination, 123)), 0u);
    ASSERT_EQ(SendAll(s.get(), "ping"), 0u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveDatagram(s.get()).second, WSAETIMEDOUT);
    auto waited = std::chrono::steady_clock::now() - start;
    // The limit is 200 ms. The lower bound leaves room for timer rounding, and the upper one is
    // wide so that a busy host does not fail the test.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 30s);
  }
  EXPECT_EQ(silent.received(), 1);
}

TEST_F(OutsideWorldTest, WhatTheTableLacksFailsAndSendsNothing) {
  Socket tcp = NewSocket(SOCK_STREAM);
  EXPECT_EQ(connect(tcp.get(), Endpoint(kNowhere, 80)), WSAEHOSTUNREACH);
  // A declared address answers only its declared ports and protocol.
  Socket other_port = NewSocket(SOCK_STREAM);
  EXPECT_EQ(connect(other_port.get(), Endpoint(kWebServer, 443)), WSAEHOSTUNREACH);
  Socket udp = NewSocket(SOCK_DGRAM);
  // Connecting a UDP socket exchanges no packets, so unlike TCP it succeeds with nobody there.
  ASSERT_EQ(connect(udp.get(), Endpoint(kNowhere, 123)), 0u);
  EXPECT_EQ(SendAll(udp.get(), "ping"), 0u);  // goes nowhere
  ADDRINFOW* info = nullptr;
  EXPECT_EQ(GetAddrInfoW("nowhere.example", "443", nullptr, &info), WSAHOST_NOT_FOUND);
  EXPECT_EQ(info, nullptr);
  auto mapped = ResolveOutsideDestination(Endpoint(kNowhere, 53), IPPROTO_UDP);
  EXPECT_EQ(mapped.error, ERROR_HOST_UNREACHABLE);

  // The entries are in the order of the calls above. The UDP connect and its send together leave a
  // single one.
  EXPECT_EQ(sim::UnansweredOutside(),
            (std::vector<std::string>{"tcp 198.51.100.7:80", "tcp 203.0.113.10:443",
                                      "udp 198.51.100.7:123", "name nowhere.example",
                                      "udp 198.51.100.7:53"}));
  EXPECT_EQ(time_.received(), 0);
  EXPECT_EQ(echo_.accepted(), 0);
}

TEST_F(OutsideWorldTest, WithoutARouteNothingIsReachable) {
  ASSERT_EQ(sim::RemoveAdapter(12), 0u);  // the Wi-Fi with the default route
  Socket s = NewSocket(SOCK_DGRAM);
  // Without a route even a declared service is out of reach. The error differs from
  // WSAEHOSTUNREACH, which means that a route exists but the table has no entry, and here the UDP
  // connect itself fails.
  EXPECT_EQ(connect(s.get(), Endpoint(kTimeServer, 123)), WSAENETUNREACH);
  EXPECT_EQ(time_.received(), 0);
}

TEST_F(OutsideWorldTest, RelaysMapDestinationsThroughTheTable) {
  auto time = ResolveOutsideDestination(Endpoint(kTimeServer, 123), IPPROTO_UDP);
  ASSERT_EQ(time.error, 0u);
  EXPECT_EQ(time.value, Endpoint({127, 0, 0, 1}, time_.port()));
  // Loopback destinations pass through unchanged and need no declaration, also for addresses other
  // than 127.0.0.1.
  auto loopback = ResolveOutsideDestination(Endpoint({127, 0, 0, 9}, 7), IPPROTO_TCP);
  ASSERT_EQ(loopback.error, 0u);
  EXPECT_EQ(loopback.value, Endpoint({127, 0, 0, 9}, 7));
  // The declared port is TCP only.
  EXPECT_EQ(ResolveOutsideDestination(Endpoint(kWebServer, 80), IPPROTO_UDP).error,
            ERROR_HOST_UNREACHABLE);
}

TEST_F(OutsideWorldTest, NamesResolveFromTheTable) {
  struct Case {
    const char* node;
    const char* service;
    std::array<std::uint8_t, 4> address;
    std::uint16_t port;
  };
  // Names match without regard to case or a trailing dot, an empty service gives port 0, and the
  // last two rows resolve without being declared.
  const Case cases[] = {
      {"time.example", "123", kTimeServer, 123},
      {"TIME.Example.", "", kTimeServer, 0},
      {"localhost", "8080", {127, 0, 0, 1}, 8080},
      {"192.0.2.1", "80", {192, 0, 2, 1}, 80},
  };
  for (const Case& c : cases) {
    ADDRINFOW hints;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* info = nullptr;
    ASSERT_EQ(GetAddrInfoW(c.node, c.service, &hints, &info), 0u) << c.node;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ai_addr, Endpoint(c.address, c.port)) << c.node;
    EXPECT_EQ(info->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(info->ai_protocol, IPPROTO_TCP);
    // The hints ask for one socket type, so a second entry would be wrong.
    EXPECT_EQ(info->ai_next, nullptr) << c.node;
    FreeAddrInfoW(info);
  }
  ADDRINFOW* info = nullptr;
  // Only a number is accepted as the service for this name; "ntp" is not looked up.
  EXPECT_EQ(GetAddrInfoW("time.example", "ntp", nullptr, &info), WSATYPE_NOT_FOUND);
  ADDRINFOW v6;
  v6.ai_family = AF_INET6;
  EXPECT_EQ(GetAddrInfoW("time.example", "123", &v6, &info), WSAEAFNOSUPPORT);
  ADDRINFOW numeric;
  // The flag forbids a lookup, so even a declared name is not found.
  numeric.ai_flags = AI_NUMERICHOST;
  EXPECT_EQ(GetAddrInfoW("time.example", "123", &numeric, &info), WSAHOST_NOT_FOUND);
  EXPECT_EQ(info, nullptr);
  // Without a socket type, one answer per type.
  ASSERT_EQ(GetAddrInfoW("time.example", "123", nullptr, &info), 0u);
  ASSERT_NE(info->ai_next, nullptr);
  EXPECT_EQ(info->ai_next->ai_socktype, SOCK_DGRAM);
  // Freeing the head releases the whole chain, including the second entry.
  FreeAddrInfoW(info);
}

TEST_F(OutsideWorldTest, SocketsOfOtherKindsAreRefused) {
  struct Case {
    int af, type, protocol;
    DWORD error;
  };
  // The rows break one thing each: the family, the type, and twice a protocol that does not fit
  // its type.
  const Case cases[] = {
      {AF_INET6, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
      {AF_INET, 3, 0, WSAESOCKTNOSUPPORT},
      {AF_INET, SOCK_STREAM, IPPROTO_UDP, WSAEPROTONOSUPPORT},
      {AF_INET, SOCK_DGRAM, IPPROTO_TCP, WSAEPROTONOSUPPORT},
  };
  for (const Case& c : cases) {
    auto s = WSASocketW(c.af, c.type, c.protocol, nullptr, 0, 0);
    EXPECT_EQ(s.error, c.error) << c.af << " " << c.type << " " << c.protocol;
    EXPECT_EQ(s.value, INVALID_SOCKET);
  }
}

TEST_F(OutsideWorldTest, CallsOnSocketsInTheWrongState) {
  // A raw handle, because the test closes it itself and goes on using the dead value.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0).value;
  char byte = 0;
  EXPECT_EQ(send(s, &byte, 1, 0).error, WSAENOTCONN);
  EXPECT_EQ(recv(s, &byte, 1, 0).error, WSAENOTCONN);
  DWORD ms = 10;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x0004 /* SO_REUSEADDR */, &ms, sizeof ms), WSAENOPROTOOPT);
  // Two bytes are fewer than the DWORD holding the timeout.
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &ms, 2), WSAEFAULT);
  // The failed connect leaves the socket unconnected, so the next one can succeed.
  EXPECT_EQ(connect(s, Endpoint({0, 0, 0, 0}, 80)), WSAEADDRNOTAVAIL);
  ASSERT_EQ(connect(s, Endpoint(kWebServer, 80)), 0u);
  EXPECT_EQ(connect(s, Endpoint(kWebServer, 80)), WSAEISCONN);
  EXPECT_EQ(closesocket(s), 0u);
  EXPECT_EQ(closesocket(s), WSAENOTSOCK);
  EXPECT_EQ(send(s, &byte, 1, 0).error, WSAENOTSOCK);
}

TEST_F(OutsideWorldTest, ClosingWakesABlockedReceive) {
  Socket s = NewSocket(SOCK_DGRAM);
  ASSERT_EQ(connect(s.get(), Endpoint(kNowhere, 123)), 0u);
  // `s` is moved from below, so the reader needs its own copy of the handle.
  SOCKET raw = s.get();
  std::atomic<DWORD> result{0};
  std::jthread reader([&] { result = ReceiveDatagram(raw).second; });
  std::this_thread::sleep_for(50ms);  // let it block; a late start still ends the same way
  Socket closed = std::move(s);
  // Assigning an empty Socket closes the handle held before, and that must end the blocked receive
  // with WSAEINTR.
  closed = Socket();
  reader.join();
  EXPECT_EQ(result.load(), WSAEINTR);
}

TEST_F(OutsideWorldTest, ConnectObeysDeclaredFaults) {
  // For connect the fault is matched by "address:port". It is spent on the first attempt, and the
  // same socket then connects.
  sim::InjectFault(
      {.function = "connect", .argument = "216.239.35.0:123", .error = WSAECONNREFUSED});
  Socket s = NewSocket(SOCK_DGRAM);
  EXPECT_EQ(connect(s.get(), Endpoint(kTimeServer, 123)), WSAECONNREFUSED);
  EXPECT_EQ(connect(s.get(), Endpoint(kTimeServer, 123)), 0u);
}

}  // namespace
}  // namespace vx::win
