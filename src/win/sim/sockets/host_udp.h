// Real UDP sockets of this host, made inside a network namespace. Kept
// apart from the Windows headers: the host's socket headers define
// AF_INET and friends as macros. Results are errno values (0: success).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vx::win::sim::host {

struct Address4 {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;  // host order
};

// A UDP socket made in the namespace (on a thread of its own, so no other
// thread's namespace changes), and an eventfd that wakes its receives.
int OpenUdp(const std::string& netns, int* fd, int* wake_fd);

int SetBroadcast(int fd, bool on);
// Sends and receives through the named interface only.
int SetBindToDevice(int fd, const std::string& interface_name);
int SetReuseAddress(int fd, bool on);
int SetPacketInfo(int fd, bool on);
// `index_network_order` as IP_UNICAST_IF takes it: the index in network
// byte order.
int SetUnicastInterface(int fd, const std::array<std::uint8_t, 4>& index_network_order);

int Bind(int fd, const Address4& address);
int LocalName(int fd, Address4* out);

struct Received {
  std::size_t size = 0;
  bool truncated = false;
  bool control_truncated = false;
  Address4 source;
  bool has_packet_info = false;
  std::array<std::uint8_t, 4> destination{};
  unsigned interface_index = 0;
};
// Waits for one datagram, or until `wake_fd` is signalled (EINTR) or
// `timeout_ms` passes (ETIMEDOUT; 0 waits for ever).
int Receive(int fd, int wake_fd, std::span<char> buffer, unsigned timeout_ms, Received* out);

// Sends to `to`; with `interface_index` non-zero, through that interface
// and from `source` (0.0.0.0: the stack's choice).
int Send(int fd, std::span<const char> data, const Address4& to, unsigned interface_index,
         const std::array<std::uint8_t, 4>& source, std::size_t* sent);

void Wake(int wake_fd);
void CloseFd(int fd);

}  // namespace vx::win::sim::host
