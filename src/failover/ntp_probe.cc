/*
 * Measures one round trip to a time server over a connected UDP socket. ProbeNtp sends the packet
 * built by Request, reads one datagram and has ValidNtpReply match it to that request. The socket
 * handle is shared with the context's stop callback, and whichever side takes it first closes it.
 * Failures to connect, send or read report the context's error in place of the socket's once the
 * context has ended.
 */
#include "failover/ntp_probe.h"

#include <atomic>
#include <chrono>
#include <stop_token>

#include "base/strcat.h"
#include "failover/probe_failure.h"
#include "win/errors.h"
#include "win/winsock.h"

namespace vx::failover {
namespace {

constexpr std::size_t kPacketSize = 48;
// Seconds from 1900, where NTP time starts, to 1970, where Unix time starts.
constexpr std::uint64_t kUnixToNtp = 2208988800ULL;

void PutBigEndian(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

std::string Request() {
  std::string r(kPacketSize, '\0');
  r[0] = 0x1B;  // leap 0, version 3, mode 3 (client)
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  PutBigEndian(r, 40, static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs) + kUnixToNtp));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The low 32 bits of the nanosecond count. ValidNtpReply only compares these bytes with their
  // echo and never reads them as a time.
  PutBigEndian(r, 44, static_cast<std::uint32_t>(static_cast<std::uint64_t>(nanos)));
  return r;
}

// Keeps the Win32 error as the cause, so that IsDeadline can still recognise a socket time-out by
// its code and not by the text.
Error SocketError(std::string_view what, win::DWORD wsa) {
  Error cause = Win32Error(wsa);
  return WrapText(cause, StrCat(what, ": ", cause.text()));
}

}  // namespace

bool ValidNtpReply(std::string_view request, std::string_view reply) {
  if (reply.size() < kPacketSize || request.size() < kPacketSize) return false;
  if ((static_cast<unsigned char>(reply[0]) & 7) != 4) return false;
  if (reply[1] == 0) return false;
  // The server copies the request's transmit time (bytes 40 to 47) into its originate field (bytes
  // 24 to 31), so a late answer to an earlier request does not match.
  if (reply.substr(24, 8) != request.substr(40, 8)) return false;
  return reply.substr(40, 8) != std::string(8, '\0');
}

Result<SteadyDuration> ProbeNtp(const Context& ctx, const NtpServer& server) {
  const SteadyTime start = SteadyClock::now();
  const std::string what = StrCat("ntp ", server.address[0], ".", server.address[1], ".",
                                  server.address[2], ".", server.address[3], ":", server.port);
  if (Error err = ctx.Err()) return Wrap(err, what);
  auto s = win::WSASocketW(win::AF_INET, win::SOCK_DGRAM, win::IPPROTO_UDP, nullptr, 0,
                           win::WSA_FLAG_OVERLAPPED);
  if (!s.ok()) return SocketError(StrCat(what, ": socket"), s.error);
  // Closed on every path; the context ending closes it under a blocked read.
  std::atomic<win::SOCKET> sock{s.value};
  auto close = [&] {
    win::SOCKET old = sock.exchange(win::INVALID_SOCKET);
    if (old != win::INVALID_SOCKET) win::closesocket(old);
  };
  struct Closer {
    decltype(close)& c;
    ~Closer() { c(); }
  } closer{close};
  // Declared after `closer`, so it is destroyed first, and its destructor waits for a callback
  // running on another thread; `sock` and `close` therefore outlive their last use there. If the
  // context has already ended, the callback runs right here and the calls below fail.
  std::stop_callback stop(ctx.StopToken(), close);
  auto failed = [&](std::string_view step, win::DWORD wsa) -> Error {
    if (Error done = ctx.Err()) return Wrap(done, what);
    return SocketError(StrCat(what, ": ", step), wsa);
  };
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    // At least 1 ms, because zero would switch the socket's time-out off and let the read block
    // without limit when the deadline has just passed.
    win::DWORD ms = static_cast<win::DWORD>(std::max<std::int64_t>(1, left.count()));
    win::setsockopt(sock.load(), win::SOL_SOCKET, win::SO_RCVTIMEO, &ms, sizeof ms);
    win::setsockopt(sock.load(), win::SOL_SOCKET, win::SO_SNDTIMEO, &ms, sizeof ms);
  }
  if (win::DWORD err =
          win::connect(sock.load(), win::Ipv4SocketAddress(server.address, server.port))) {
    return failed("connect", err);
  }
  const std::string request = Request();
  auto sent = win::send(sock.load(), request.data(), static_cast<int>(request.size()), 0);
  if (sent.error != 0) return failed("write", sent.error);
  char buf[512];
  auto got = win::recv(sock.load(), buf, sizeof buf, 0);
  if (got.error != 0) return failed("read", got.error);
  if (!ValidNtpReply(request, std::string_view(buf, static_cast<std::size_t>(got.value)))) {
    return InvalidNtpResponse();
  }
  return SteadyClock::now() - start;
}

}  // namespace vx::failover
