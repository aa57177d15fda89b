// One IPv4 UDP socket of the Windows layer, its calls returning errors
// that keep the WSA number. Safe to close from one task while another
// waits in a receive, which then ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/result.h"
#include "win/winsock.h"

namespace vx::wifi {

// The close of a socket that was closed already: callers that close
// whatever state the socket is in take it as no error.
const Error& ErrSocketClosed();

class UdpSocket {
 public:
  static Result<std::unique_ptr<UdpSocket>> Open();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  Error SetIntOption(int level, int name, std::uint32_t value);
  // `value` as the option takes it, byte for byte.
  Error SetOption(int level, int name, std::span<const std::uint8_t> value);
  Error Bind(const win::SOCKADDR_INET& address);
  Result<win::SOCKADDR_INET> LocalName() const;
  // The data bytes received; `msg` as WSARecvMsg leaves it. A failure
  // carries its WSA number; a truncated datagram also reports its size.
  struct Received {
    std::uint32_t size = 0;
    Error error;
  };
  Received RecvMsg(win::WSAMSG* msg);
  Result<std::uint32_t> SendMsg(const win::WSAMSG& msg);
  // Once; later calls give ErrSocketClosed().
  Error Close();

 private:
  explicit UdpSocket(win::SOCKET s) : s_(s) {}
  std::atomic<win::SOCKET> s_;
};

// A Windows (or WSA) error number as an error.
Error SocketError(win::DWORD code);

}  // namespace vx::wifi
