// Waiting on many sockets at once: accept takes a listener's connections;
// a non-blocking socket's calls that would wait fail with WSAEWOULDBLOCK
// and a send takes what fits, less with a small send buffer; WSAPoll
// reports what can be read or written, a peer's end, sockets closed before
// or during the wait, and times out. A completion port reports its
// registered sockets' readiness as each registration asks, what was posted
// to it, and the sockets closed under it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "socket_helpers.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/ioapiset.h"
#include "win/wait.h"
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
  // `a` gets a send buffer of `send_buffer` bytes before it connects, when
  // one is given.
  void Pair(Socket* a, Socket* b, std::optional<int> send_buffer = std::nullopt) {
    Socket listener = NewSocket(SOCK_STREAM);
    ASSERT_EQ(bind(listener.get(), Endpoint(kLoopback, 0)), 0u);
    ASSERT_EQ(listen(listener.get(), 4), 0u);
    auto name = getsockname(listener.get());
    ASSERT_EQ(name.error, 0u);
    *a = NewSocket(SOCK_STREAM);
    if (send_buffer) {
      ASSERT_EQ(setsockopt(a->get(), SOL_SOCKET, SO_SNDBUF, &*send_buffer, sizeof(int)), 0u);
    }
    ASSERT_EQ(connect(a->get(), name.value), 0u);
    SOCKADDR_INET peer{};
    auto taken = accept(listener.get(), &peer);
    ASSERT_EQ(taken.error, 0u);
    EXPECT_EQ(peer.sin_addr, kLoopback);
    *b = Socket(taken.value);
  }

  // One wait of `port`: the entries it gave, or none when it timed out.
  static std::vector<OVERLAPPED_ENTRY> Wait(HANDLE port, DWORD timeout) {
    OVERLAPPED_ENTRY entries[8];
    UINT got = 99;
    const DWORD r = ProcessSocketNotifications(port, {}, timeout, entries, &got);
    EXPECT_EQ(r, got == 0 ? WAIT_TIMEOUT : 0u);
    return {entries, entries + got};
  }

  // Applies one registration of `s`: its result.
  static DWORD Register(HANDLE port, SOCKET s, std::uintptr_t key, std::uint8_t op,
                        std::uint16_t filter = 0,
                        std::uint8_t trigger = SOCK_NOTIFY_TRIGGER_PERSISTENT |
                                               SOCK_NOTIFY_TRIGGER_LEVEL) {
    SOCK_NOTIFY_REGISTRATION r{.socket = s,
                               .completionKey = reinterpret_cast<void*>(key),
                               .eventFilter = filter,
                               .operation = op,
                               .triggerFlags = trigger,
                               .registrationResult = 99};
    EXPECT_EQ(ProcessSocketNotifications(port, std::span(&r, 1), 0, {}, nullptr), 0u);
    return r.registrationResult;
  }

  static UniqueHandle NewPort() {
    auto port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    EXPECT_EQ(port.error, 0u);
    return UniqueHandle(port.value);
  }

  static DWORD NonBlocking(const Socket& s) {
    ULONG on = 1;
    return ioctlsocket(s.get(), FIONBIO, &on);
  }

  // Sends blocks on non-blocking `s` until one would wait: the bytes taken.
  static std::size_t SendUntilFull(const Socket& s) {
    const std::string block(64 * 1024, 'x');
    std::size_t taken = 0;
    for (int i = 0; i < 10000; ++i) {
      auto n = send(s.get(), block.data(), static_cast<int>(block.size()), 0);
      if (n.error != 0) {
        EXPECT_EQ(n.error, WSAEWOULDBLOCK);
        break;
      }
      taken += static_cast<std::size_t>(n.value);
    }
    return taken;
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
  const std::size_t taken = SendUntilFull(a);
  EXPECT_GT(taken, 0u);
  EXPECT_EQ(send(a.get(), "x", 1, 0).error, WSAEWOULDBLOCK);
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

TEST_F(SocketReadinessTest, ASmallSendBufferHoldsBackWhatThePeerHasNoRoomFor) {
  // What a non-blocking send takes before it would wait, the peer reading
  // nothing: the peer's window and our send buffer.
  // A buffer set before the connect holds for the connection made.
  const auto taken_before_full = [&](std::optional<int> send_buffer) -> std::size_t {
    Socket a, b;
    Pair(&a, &b, send_buffer);
    EXPECT_EQ(NonBlocking(a), 0u);
    return SendUntilFull(a);
  };
  const std::size_t held_by_default = taken_before_full(std::nullopt);
  const std::size_t held_by_small = taken_before_full(8 * 1024);
  EXPECT_GT(held_by_small, 0u);
  EXPECT_LT(held_by_small + 256 * 1024, held_by_default)
      << held_by_small << " against " << held_by_default;

  Socket s = NewSocket(SOCK_STREAM);
  const int negative = -1;
  const int fine = 4096;
  const std::uint64_t too_long = 4096;
  EXPECT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, &negative, sizeof negative), WSAEINVAL);
  EXPECT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, &too_long, sizeof too_long), WSAEFAULT);
  EXPECT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, nullptr, sizeof(int)), WSAEFAULT);
  EXPECT_EQ(setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_SNDBUF, &fine, sizeof fine), WSAENOTSOCK);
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

TEST_F(SocketReadinessTest, CompletionPortReportsRegisteredSocketsAsAsked) {
  UniqueHandle port = NewPort();
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Pair(&a, &b));
  constexpr std::uint16_t kIn = SOCK_NOTIFY_REGISTER_EVENT_IN;
  constexpr std::uint16_t kOut = SOCK_NOTIFY_REGISTER_EVENT_OUT;
  ASSERT_EQ(Register(port.get(), a.get(), 7, SOCK_NOTIFY_OP_ENABLE, kIn), 0u);
  EXPECT_TRUE(Wait(port.get(), 0).empty());

  // Level-triggered: readable is reported at every wait until it is read.
  ASSERT_EQ(testing::SendAll(b.get(), "x"), 0u);
  for (int i = 0; i < 2; ++i) {
    auto got = Wait(port.get(), INFINITE);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lpCompletionKey, 7u);
    EXPECT_EQ(SocketNotificationRetrieveEvents(got[0]), SOCK_NOTIFY_EVENT_IN);
  }
  // A new filter and key for the same socket replace the old ones.
  ASSERT_EQ(Register(port.get(), a.get(), 8, SOCK_NOTIFY_OP_ENABLE, kIn | kOut), 0u);
  auto got = Wait(port.get(), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lpCompletionKey, 8u);
  EXPECT_EQ(SocketNotificationRetrieveEvents(got[0]), SOCK_NOTIFY_EVENT_IN | SOCK_NOTIFY_EVENT_OUT);
  char c;
  ASSERT_EQ(recv(a.get(), &c, 1, 0).value, 1);
  ASSERT_EQ(Register(port.get(), a.get(), 8, SOCK_NOTIFY_OP_ENABLE, kIn), 0u);
  EXPECT_TRUE(Wait(port.get(), 0).empty());

  // Disabled, nothing is reported until enabled again.
  ASSERT_EQ(testing::SendAll(b.get(), "y"), 0u);
  ASSERT_EQ(Register(port.get(), a.get(), 8, SOCK_NOTIFY_OP_DISABLE), 0u);
  EXPECT_TRUE(Wait(port.get(), 30).empty());
  ASSERT_EQ(Register(port.get(), a.get(), 8, SOCK_NOTIFY_OP_ENABLE, kIn), 0u);
  EXPECT_EQ(Wait(port.get(), 0).size(), 1u);

  // Removed, it says so once; then nothing.
  ASSERT_EQ(Register(port.get(), a.get(), 8, SOCK_NOTIFY_OP_REMOVE), 0u);
  got = Wait(port.get(), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lpCompletionKey, 8u);
  EXPECT_EQ(SocketNotificationRetrieveEvents(got[0]), SOCK_NOTIFY_EVENT_REMOVE);
  EXPECT_TRUE(Wait(port.get(), 0).empty());

  // What another thread posts ends a wait without end, fields as posted.
  int marker = 0;
  std::jthread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(PostQueuedCompletionStatus(port.get(), 5, 9, &marker), 0u);
  });
  got = Wait(port.get(), INFINITE);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lpCompletionKey, 9u);
  EXPECT_EQ(got[0].lpOverlapped, &marker);
  EXPECT_EQ(got[0].dwNumberOfBytesTransferred, 5u);
}

TEST_F(SocketReadinessTest, CompletionPortRefusesWhatItCannotWaitOn) {
  UniqueHandle port = NewPort();
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Pair(&a, &b));
  Socket unconnected = NewSocket(SOCK_STREAM);
  constexpr std::uint16_t kIn = SOCK_NOTIFY_REGISTER_EVENT_IN;
  struct Case {
    const char* what;
    SOCKET s;
    std::uint8_t op;
    std::uint8_t trigger;
    DWORD result;
  } cases[] = {
      {"not a socket", INVALID_SOCKET, SOCK_NOTIFY_OP_ENABLE, 0x06, WSAENOTSOCK},
      {"nothing to wait on", unconnected.get(), SOCK_NOTIFY_OP_ENABLE, 0x06, WSAEOPNOTSUPP},
      {"one-shot", a.get(), SOCK_NOTIFY_OP_ENABLE, SOCK_NOTIFY_TRIGGER_ONESHOT,
       ERROR_INVALID_PARAMETER},
      {"edge-triggered", a.get(), SOCK_NOTIFY_OP_ENABLE, 0x0a, ERROR_INVALID_PARAMETER},
      {"no operation", a.get(), SOCK_NOTIFY_OP_NONE, 0x06, ERROR_INVALID_PARAMETER},
      {"removing one not registered", a.get(), SOCK_NOTIFY_OP_REMOVE, 0, ERROR_NOT_FOUND},
      {"disabling one not registered", a.get(), SOCK_NOTIFY_OP_DISABLE, 0, ERROR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Register(port.get(), c.s, 1, c.op, kIn, c.trigger), c.result) << c.what;
  }
  EXPECT_TRUE(Wait(port.get(), 0).empty());

  OVERLAPPED_ENTRY e;
  UINT got = 0;
  EXPECT_EQ(
      ProcessSocketNotifications(reinterpret_cast<HANDLE>(a.get()), {}, 0, std::span(&e, 1), &got),
      ERROR_INVALID_HANDLE);  // a socket, not a port
  EXPECT_EQ(PostQueuedCompletionStatus(nullptr, 0, 0, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(a.get()), nullptr, 0, 0).error,
            ERROR_INVALID_PARAMETER);
}

TEST_F(SocketReadinessTest, ASocketClosedWhileRegisteredEndsAWaitOnItsPort) {
  UniqueHandle port = NewPort();
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Pair(&a, &b));
  ASSERT_EQ(Register(port.get(), a.get(), 3, SOCK_NOTIFY_OP_ENABLE,
                     SOCK_NOTIFY_REGISTER_EVENT_IN | SOCK_NOTIFY_REGISTER_EVENT_HANGUP),
            0u);
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    a = Socket();
  });
  auto got = Wait(port.get(), 10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lpCompletionKey, 3u);
  EXPECT_EQ(SocketNotificationRetrieveEvents(got[0]), SOCK_NOTIFY_EVENT_REMOVE);
  EXPECT_TRUE(Wait(port.get(), 30).empty());
}

}  // namespace
}  // namespace vx::win
