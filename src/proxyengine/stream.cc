/*
 * Moves bytes and datagrams through one Winsock socket and turns socket error numbers into Errors
 * that still carry them. Dial makes the socket, wraps it in a SocketStream and connects it, while
 * the end of the context can close it from another thread. The handle sits in an atomic that Abort
 * swaps for INVALID_SOCKET, so calls made later fail instead of using a closed handle. A caller
 * either lets Read and Write wait, or calls SetNonBlocking first and then pairs Read with
 * WriteSome, watching for IsWouldBlock and for a count of 0.
 */
#include "proxyengine/stream.h"

#include <stop_token>

#include "base/strcat.h"
#include "proxyengine/sockaddr.h"
#include "win/errors.h"
#include "win/outside.h"
#include "win/winsock.h"

namespace vx::proxyengine {

SocketStream::~SocketStream() { Abort(); }

Result<std::size_t> SocketStream::Read(std::span<char> buf) {
  // recv takes an int length, so a larger buffer is cut to 1 GiB before the cast could overflow.
  const int asked = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
  auto n = win::recv(get(), buf.data(), asked, 0);
  if (n.error == win::WSAEWOULDBLOCK) {
    // A relay that waits on many sockets ends each turn here: the error
    // is made once, its text not composed anew every time.
    static const Error would_block = SocketError("read", win::WSAEWOULDBLOCK);
    return would_block;
  }
  if (n.error != 0) return SocketError("read", n.error);
  // A short read means the socket's queue was emptied: 1500 bytes for 4096 asked sets the flag, a
  // full 4096 clears it because more may wait. Reads that fail leave the flag as it was.
  drained_ = n.value < asked;
  return static_cast<std::size_t>(n.value);
}

Error SocketStream::Write(std::span<const char> data) {
  // send may take only part of the data, so the loop goes on with the rest. On a non-blocking
  // socket a full send buffer ends it with an error and the count already sent is lost, which is
  // why such callers use WriteSome.
  while (!data.empty()) {
    auto n = win::send(get(), data.data(),
                       static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)), 0);
    if (n.error != 0) return SocketError("write", n.error);
    data = data.subspan(static_cast<std::size_t>(n.value));
  }
  return {};
}

Error Stream::SetNonBlocking() { return MakeError("the stream cannot be driven without waiting"); }

Result<std::size_t> Stream::WriteSome(std::span<const char> data) {
  // Write takes all or fails, so this default reports the full size and not a part of it.
  if (Error err = Write(data)) return err;
  return data.size();
}

bool IsWouldBlock(const Error& err) { return IsWin32(err, win::WSAEWOULDBLOCK); }

std::size_t WholeUnits(std::size_t size, std::size_t unit) {
  // The test for 0 also keeps the modulo below from dividing by zero. With a unit of 4096, a size
  // of 10000 gives 8192, while 1000 stays 1000.
  if (unit == 0 || unit > size) return size;
  return size - size % unit;
}

Error SocketStream::SetNonBlocking() {
  win::ULONG on = 1;
  if (win::DWORD err = win::ioctlsocket(get(), win::FIONBIO, &on)) {
    return SocketError("non-blocking", err);
  }
  return {};
}

Result<std::size_t> SocketStream::WriteSome(std::span<const char> data) {
  auto n = win::send(get(), data.data(),
                     static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)), 0);
  // A full send buffer is no failure here: 0 tells the caller to wait until the socket is writable
  // and offer the same bytes again.
  if (n.error == win::WSAEWOULDBLOCK) return std::size_t{0};
  if (n.error != 0) return SocketError("write", n.error);
  return static_cast<std::size_t>(n.value);
}

void SocketStream::CloseWrite() { win::shutdown(get(), win::SD_SEND); }

void SocketStream::Abort() {
  // The exchange lets just one caller see the real handle, so Abort and the destructor cannot both
  // close it. A second close could hit an unrelated socket that was given the same number.
  win::SOCKET s = s_.exchange(win::INVALID_SOCKET);
  static_assert(sizeof(win::SOCKET) == sizeof(std::uintptr_t));
  if (s != win::INVALID_SOCKET) win::closesocket(s);
}

Result<std::string> SocketStream::Receive() {
  // Larger than the biggest UDP payload, so no datagram is cut short. A result of 0 bytes is an
  // empty datagram, not an end.
  std::string buf(65536, '\0');
  auto n = win::recv(get(), buf.data(), static_cast<int>(buf.size()), 0);
  if (n.error != 0) return SocketError("read", n.error);
  buf.resize(static_cast<std::size_t>(n.value));
  return buf;
}

Error SocketStream::Send(std::string_view datagram) {
  // One send is one datagram; looping over a remainder as Write does would split it in two.
  auto n = win::send(get(), datagram.data(), static_cast<int>(datagram.size()), 0);
  if (n.error != 0) return SocketError("write", n.error);
  return {};
}

void SocketStream::SetTimeouts(std::uint32_t ms) {
  win::DWORD v = ms;
  win::setsockopt(get(), win::SOL_SOCKET, win::SO_RCVTIMEO, &v, sizeof v);
  win::setsockopt(get(), win::SOL_SOCKET, win::SO_SNDTIMEO, &v, sizeof v);
}

void SocketStream::SetSendBuffer(int bytes) {
  win::setsockopt(get(), win::SOL_SOCKET, win::SO_SNDBUF, &bytes, sizeof bytes);
}

Error SocketError(std::string_view what, std::uint32_t wsa) {
  Error cause = Win32Error(wsa);
  // Wrapping keeps the number for IsWin32, and the "timeout" code lets IsTimeout know the error
  // without it.
  return WrapText(cause, StrCat(what, ": ", cause.text()),
                  wsa == win::WSAETIMEDOUT ? "timeout" : "");
}

bool IsTimeout(const Error& err) {
  return HasCode(err, "timeout") || IsWin32(err, win::WSAETIMEDOUT);
}

win::SOCKADDR_INET ToSockaddr(const IpAddress& address, std::uint16_t port) {
  return win::Ipv4SocketAddress(address.Unmap().As4(), port);
}

IpAddress FromSockaddr(const win::SOCKADDR_INET& address) {
  return IpAddress::V4(address.sin_addr);
}

Result<std::unique_ptr<SocketStream>> Dial(const Context& ctx, int protocol,
                                           const IpAddress& address, std::uint16_t port) {
  const std::string what = StrCat("dial ", protocol == win::IPPROTO_UDP ? "udp " : "tcp ",
                                  address.ToString(), ":", port);
  if (Error err = ctx.Err()) return Wrap(err, what);
  if (!address.Unmap().Is4()) return MakeError(StrCat(what, ": IPv4 only"));
  auto mapped = win::ResolveOutsideDestination(ToSockaddr(address, port), protocol);
  if (!mapped.ok()) return SocketError(what, mapped.error);
  auto s = win::WSASocketW(win::AF_INET,
                           protocol == win::IPPROTO_UDP ? win::SOCK_DGRAM : win::SOCK_STREAM,
                           protocol, nullptr, 0, win::WSA_FLAG_OVERLAPPED);
  if (!s.ok()) return SocketError(what, s.error);
  auto stream = std::make_unique<SocketStream>(s.value);
  // The context ending closes the socket under a connect still waiting.
  std::stop_callback stop(ctx.StopToken(), [&] { stream->Abort(); });
  if (win::DWORD err = win::connect(s.value, mapped.value)) {
    // A connect cut off by Abort fails with a plain socket error, so the context is asked first
    // and its ending is reported as the cause.
    if (Error done = ctx.Err()) return Wrap(done, what);
    return SocketError(StrCat(what, ": connectex"), err);
  }
  // The context may end just after the connect succeeded, and the socket is then already closed.
  if (Error done = ctx.Err()) return Wrap(done, what);
  return stream;
}

}  // namespace vx::proxyengine
