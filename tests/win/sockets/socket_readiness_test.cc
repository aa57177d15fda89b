// Waiting on many sockets at once: accept takes a listener's connections;
// a non-blocking socket's calls that would wait fail with WSAEWOULDBLOCK
// and a send takes what fits; WSAPoll reports what can be read or written,
// a peer's end, sockets closed before or during the wait, and times out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "socket_helpers.h"
#include "support/sim_machine.h"
#include "win/winsock.h"

namespace vx::win {
namespace {

using testing::Endpoint;
using testing::NewSocket;
using testing::Socket;

constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};

class SocketReadinessTest : public vx::testing::SimMachineTest {
 protected:
  // A connected pair on the machine's loopback: `a` connected, `b` accepted.
  void Pair(Socket* a, Socket* b) {
    Socket listener = NewSocket(SOCK_STREAM);
    ASSERT_EQ(bind(listener.get(), Endpoint(kLoopback, 0)), 0u);
    ASSERT_EQ(listen(listener.get(), 4), 0u);
    auto name = getsockname(listener.get());
    ASSERT_EQ(name.error, 0u);
    *a = NewSocket(SOCK_STREAM);
    ASSERT_EQ(connect(a->get(), name.value), 0u);
    SOCKADDR_INET peer{};
    auto taken = accept(listener.get(), &peer);
    ASSERT_EQ(taken.error, 0u);
    EXPECT_EQ(peer.sin_addr, kLoopback);
    *b = Socket(taken.value);
  }

  static DWORD NonBlocking(const Socket& s) {
    ULONG on = 1;
    return ioctlsocket(s.get(), FIONBIO, &on);
  }

  // One WSAPoll of `s` for `events`; its revents, or -1 when it failed.
  static int PollOne(SOCKET s, short events, int timeout) {
    WSAPOLLFD f{.fd = s, .events = events};
    auto n = WSAPoll(std::span(&f, 1), timeout);
    if (n.error != 0) return -1;
    EXPECT_EQ(n.value, f.revents != 0 ? 1 : 0);
    return f.revents;
  }
};

TEST_F(SocketReadinessTest, AcceptedConnectionsCarryBytesBothWays) {
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Pair(&a, &b));
  ASSERT_EQ(testing::SendAll(a.get(), "ping"), 0u);
  EXPECT_EQ(testing::ReceiveAll(b.get(), 4).first, "ping");
  ASSERT_EQ(testing::SendAll(b.get(), "pong"), 0u);
  EXPECT_EQ(testing::ReceiveAll(a.get(), 4).first, "pong");

  Socket idle = NewSocket(SOCK_STREAM);
  ASSERT_EQ(bind(idle.get(), Endpoint(kLoopback, 0)), 0u);
  EXPECT_EQ(accept(idle.get(), nullptr).error, WSAEINVAL);  // not listening
  ASSERT_EQ(listen(idle.get(), 1), 0u);
  ASSERT_EQ(NonBlocking(idle), 0u);
  EXPECT_EQ(accept(idle.get(), nullptr).error, WSAEWOULDBLOCK);
  EXPECT_EQ(accept(INVALID_SOCKET, nullptr).error, WSAENOTSOCK);
}

TEST_F(SocketReadinessTest, NonBlockingCallsFailInsteadOfWaiting) {
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Pair(&a, &b));
  ASSERT_EQ(NonBlocking(a), 0u);
  char buf[16];
  EXPECT_EQ(recv(a.get(), buf, sizeof buf, 0).error, WSAEWOULDBLOCK);

  // Sends take what fits until the peer's and our buffers are full.
  const std::string block(64 * 1024, 'x');
  std::size_t taken = 0;
  for (int i = 0; i < 10000; ++i) {
    auto n = send(a.get(), block.data(), static_cast<int>(block.size()), 0);
    if (n.error == WSAEWOULDBLOCK) break;
    ASSERT_EQ(n.error, 0u);
    taken += static_cast<std::size_t>(n.value);
  }
  EXPECT_GT(taken, 0u);
  EXPECT_EQ(send(a.get(), block.data(), 1, 0).error, WSAEWOULDBLOCK);
  EXPECT_EQ(PollOne(a.get(), POLLWRNORM, 0), 0);

  // Blocking again, a receive waits for the bytes.
  ULONG off = 0;
  ASSERT_EQ(ioctlsocket(a.get(), FIONBIO, &off), 0u);
  std::jthread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)testing::ReceiveAll(b.get(), taken);
    (void)testing::SendAll(b.get(), "late");
  });
  EXPECT_EQ(testing::ReceiveAll(a.get(), 4).first, "late");

  EXPECT_EQ(ioctlsocket(a.get(), 0x4004667F, &off), WSAEINVAL);
  EXPECT_EQ(ioctlsocket(a.get(), FIONBIO, nullptr), WSAEFAULT);
  EXPECT_EQ(ioctlsocket(INVALID_SOCKET, FIONBIO, &off), WSAENOTSOCK);
}

TEST_F(SocketReadinessTest, PollReportsWhatEachSocketCanDo) {
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Pair(&a, &b));
  const short both = POLLRDNORM | POLLWRNORM;
  EXPECT_EQ(PollOne(a.get(), POLLRDNORM, 0), 0);  // nothing yet: at once
  EXPECT_EQ(PollOne(a.get(), both, 0), POLLWRNORM);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(PollOne(a.get(), POLLRDNORM, 60), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));

  ASSERT_EQ(testing::SendAll(b.get(), "x"), 0u);
  EXPECT_EQ(PollOne(a.get(), both, -1), both);
  char c;
  ASSERT_EQ(recv(a.get(), &c, 1, 0).value, 1);

  // Several at once, each with its own answer.
  Socket c1, c2;
  ASSERT_NO_FATAL_FAILURE(Pair(&c1, &c2));
  ASSERT_EQ(testing::SendAll(c2.get(), "y"), 0u);
  WSAPOLLFD fds[] = {{.fd = a.get(), .events = POLLRDNORM},
                     {.fd = c1.get(), .events = POLLRDNORM},
                     {.fd = INVALID_SOCKET, .events = POLLRDNORM}};
  auto n = WSAPoll(fds, -1);
  ASSERT_EQ(n.error, 0u);
  EXPECT_EQ(n.value, 2);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_EQ(fds[1].revents, POLLRDNORM);
  EXPECT_EQ(fds[2].revents, POLLNVAL);

  // The peer's end reads as readable (recv answers 0).
  b = Socket();
  EXPECT_NE(PollOne(a.get(), POLLRDNORM, -1) & POLLRDNORM, 0);
  EXPECT_EQ(recv(a.get(), &c, 1, 0).value, 0);

  EXPECT_EQ(PollOne(a.get(), POLLERR, 0), -1);
}

TEST_F(SocketReadinessTest, AClosedSocketEndsAWaitOnIt) {
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Pair(&a, &b));
  const SOCKET s = a.get();
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a = Socket();
  });
  EXPECT_EQ(PollOne(s, POLLRDNORM, 10000), POLLNVAL);
  closer.join();
  EXPECT_EQ(PollOne(s, POLLRDNORM, 0), POLLNVAL);
}

}  // namespace
}  // namespace vx::win
