// TCP sockets bound and listening on the machine's loopback (the host's):
// a free port picked on port 0 and held while the socket lives, reached by
// connects, free again once it closes; and what Windows refuses.
#include <gtest/gtest.h>

#include "socket_helpers.h"
#include "support/loopback_services.h"
#include "support/sim_machine.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"

namespace vx::win {
namespace {

using testing::Endpoint;
using testing::NewSocket;
using testing::Socket;

// Each test opens its sockets through NewSocket and compares the error code a call returns with
// the exact one expected. The first test follows a single port through its life: chosen by bind,
// read back with getsockname, listened on, connected to, then released and taken again. The second
// puts sockets in different states (fresh, bound, connected, UDP) and makes calls that each state
// does not allow.
constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};

class TcpListenerTest : public vx::testing::SimMachineTest {};

TEST_F(TcpListenerTest, APortPickedOnPortZeroIsHeldUntilTheListenerCloses) {
  Socket listener = NewSocket(SOCK_STREAM);
  ASSERT_EQ(bind(listener.get(), Endpoint(kLoopback, 0)), 0u);
  auto name = getsockname(listener.get());
  ASSERT_EQ(name.error, 0u);
  EXPECT_EQ(name.value.sin_addr, kLoopback);
  // The name holds the port in network byte order; it is converted once here because Endpoint
  // takes the plain number.
  const std::uint16_t port = PortFromNetwork(name.value.sin_port);
  ASSERT_NE(port, 0);
  ASSERT_EQ(listen(listener.get(), 1), 0u);
  EXPECT_EQ(listen(listener.get(), 1), 0u);

  Socket client = NewSocket(SOCK_STREAM);
  EXPECT_EQ(connect(client.get(), Endpoint(kLoopback, port)), 0u);
  EXPECT_TRUE(vx::testing::LoopbackAccepts(port));  // the host's loopback too
  Socket other = NewSocket(SOCK_STREAM);
  EXPECT_EQ(bind(other.get(), Endpoint(kLoopback, port)), WSAEADDRINUSE);

  // Move assignment swaps the handles, so the temporary closes the old listener at the end of this
  // statement, before the connect and bind below.
  listener = Socket();
  Socket late = NewSocket(SOCK_STREAM);
  EXPECT_EQ(connect(late.get(), Endpoint(kLoopback, port)), WSAECONNREFUSED);
  // The refused bind left `other` unbound, so the same socket can still take the port.
  EXPECT_EQ(bind(other.get(), Endpoint(kLoopback, port)), 0u);
}

TEST_F(TcpListenerTest, RefusesWhatWindowsRefuses) {
  vx::testing::TcpEcho peer;
  Socket bound = NewSocket(SOCK_STREAM);
  ASSERT_EQ(bind(bound.get(), Endpoint(kLoopback, 0)), 0u);
  Socket connected = NewSocket(SOCK_STREAM);
  ASSERT_EQ(connect(connected.get(), Endpoint(kLoopback, peer.port())), 0u);
  Socket fresh = NewSocket(SOCK_STREAM);
  Socket udp = NewSocket(SOCK_DGRAM);

  // A refused bind leaves `fresh` unbound, which the listen and getsockname checks below depend
  // on.
  EXPECT_EQ(bind(fresh.get(), Endpoint({10, 0, 0, 5}, 0)), WSAEADDRNOTAVAIL);
  EXPECT_EQ(bind(bound.get(), Endpoint(kLoopback, 0)), WSAEINVAL);
  EXPECT_EQ(bind(connected.get(), Endpoint(kLoopback, 0)), WSAEINVAL);
  EXPECT_EQ(connect(bound.get(), Endpoint(kLoopback, peer.port())), WSAEINVAL);
  EXPECT_EQ(listen(fresh.get(), 1), WSAEINVAL);
  EXPECT_EQ(getsockname(fresh.get()).error, WSAEINVAL);
  EXPECT_EQ(listen(udp.get(), 1), WSAEOPNOTSUPP);
  EXPECT_EQ(listen(INVALID_SOCKET, 1), WSAENOTSOCK);
}

}  // namespace
}  // namespace vx::win
