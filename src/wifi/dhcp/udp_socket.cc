/*
 * Wraps one Winsock UDP socket whose handle sits in an atomic. Open creates it, the other calls
 * load the handle for each use, and Close swaps in INVALID_SOCKET, which later sends and receives
 * answer with ErrSocketClosed.
 */
#include "wifi/dhcp/udp_socket.h"

#include <memory>

namespace vx::wifi {

const Error& ErrSocketClosed() {
  // Never freed, so the returned reference stays valid through static destruction.
  static const Error* const e = new Error(MakeError("socket_closed", "use of closed socket"));
  return *e;
}

Error SocketError(win::DWORD code) { return Win32Error(code); }

Result<std::unique_ptr<UdpSocket>> UdpSocket::Open() {
  auto s = win::WSASocketW(win::AF_INET, win::SOCK_DGRAM, win::IPPROTO_UDP, nullptr, 0,
                           win::WSA_FLAG_OVERLAPPED);
  if (!s.ok()) return Wrap(SocketError(s.error), "WSASocketW");
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<UdpSocket>(new UdpSocket(s.value));
}

UdpSocket::~UdpSocket() { (void)Close(); }

Error UdpSocket::SetIntOption(int level, int name, std::uint32_t value) {
  // Least significant byte first, as Windows stores a DWORD: 1 becomes 01 00 00 00.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8 & 0xFF),
      static_cast<std::uint8_t>(value >> 16 & 0xFF), static_cast<std::uint8_t>(value >> 24)};
  return SetOption(level, name, bytes);
}

Error UdpSocket::SetOption(int level, int name, std::span<const std::uint8_t> value) {
  if (win::DWORD err =
          win::setsockopt(s_.load(), level, name, value.data(), static_cast<int>(value.size()))) {
    return SocketError(err);
  }
  return {};
}

Error UdpSocket::Bind(const win::SOCKADDR_INET& address) {
  if (win::DWORD err = win::bind(s_.load(), address)) return SocketError(err);
  return {};
}

Result<win::SOCKADDR_INET> UdpSocket::LocalName() const {
  auto name = win::getsockname(s_.load());
  if (!name.ok()) return SocketError(name.error);
  return name.value;
}

UdpSocket::Received UdpSocket::RecvMsg(win::WSAMSG* msg) {
  const win::SOCKET s = s_.load();
  if (s == win::INVALID_SOCKET) return {0, ErrSocketClosed()};
  auto got = win::WSARecvMsg(s, msg);
  return {got.value, got.ok() ? Error() : SocketError(got.error)};
}

Result<std::uint32_t> UdpSocket::SendMsg(const win::WSAMSG& msg) {
  const win::SOCKET s = s_.load();
  if (s == win::INVALID_SOCKET) return ErrSocketClosed();
  auto sent = win::WSASendMsg(s, msg, 0);
  if (!sent.ok()) return SocketError(sent.error);
  return sent.value;
}

Error UdpSocket::Close() {
  // The exchange picks one closer: of two concurrent calls, one gets the handle and the other
  // INVALID_SOCKET. A second closesocket could hit an unrelated socket that had been given the
  // same handle value.
  const win::SOCKET s = s_.exchange(win::INVALID_SOCKET);
  if (s == win::INVALID_SOCKET) return ErrSocketClosed();
  if (win::DWORD err = win::closesocket(s)) return SocketError(err);
  return {};
}

}  // namespace vx::wifi
