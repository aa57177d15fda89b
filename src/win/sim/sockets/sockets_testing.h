// The outside world for tests, declared on the machine VX_SIM_MACHINE
// names: public addresses (and the names that resolve to them) whose ports
// are answered by services on this host's loopback. Nothing else outside
// exists. What went wrong goes to standard error; calls that can fail
// return the Windows error number.
//
// Faults (testing.h) match connect by the destination ("216.239.35.0:123"),
// GetAddrInfoW by the name, WSASocketW by "tcp" or "udp", setsockopt by
// the option's number ("-5", "19"), bind by "address:port", WSARecvMsg by
// the socket's bound "address:port", WSASendMsg by the destination's,
// getsockname by no argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

struct OutsideServiceSpec {
  std::string address;  // public IPv4, "216.239.35.0"
  std::uint16_t port = 0;
  int protocol = 6;                    // IPPROTO_TCP or IPPROTO_UDP (17)
  std::uint16_t answered_by_port = 0;  // on 127.0.0.1
  std::string answered_by = "127.0.0.1";
  // A name that resolves to `address` (added to those it has); "": none.
  std::string name;
};
// Replaces an earlier declaration of the same address, port and protocol.
DWORD DeclareOutsideService(const OutsideServiceSpec& spec);
// `name` resolves to `address` too (in the order declared).
DWORD DeclareOutsideName(const std::string& name, const std::string& address);

// What was asked of the outside world and found nobody, in order:
// "tcp 8.8.8.8:53", "udp 1.1.1.1:123", "name example.com".
std::vector<std::string> UnansweredOutside();

// ---- Bound UDP sockets ------------------------------------------------------

// From now on, UDP sockets that bind are real host sockets made inside the
// network namespace `netns` (as `ip netns` names it), which the test made;
// "" goes back to simulated ones. Sockets already bound keep theirs.
bool UseHostSockets(const std::string& netns);

// A datagram a scripted peer puts on the machine's network, as it arrives.
struct PeerDatagram {
  std::string source = "0.0.0.0";
  std::uint16_t source_port = 68;
  std::string destination = "255.255.255.255";
  std::uint16_t destination_port = 67;
  ULONG interface_index = 0;  // the interface it arrived on
  std::string bytes;
  // What the stack hands up with it: packet information (when the socket
  // asked for it) unless left out here, and control data cut short.
  bool packet_info = true;
  bool control_truncated = false;
};
// Hands the datagram to the simulated socket of this process bound to its
// destination port (on its address or on 0.0.0.0). False when no socket
// takes it.
bool DeliverDatagram(const PeerDatagram& datagram);

// Whether at least `n` receives of this process (on simulated or host
// sockets) have passed their checks and wait for a datagram, waiting up to
// `timeout` for them to get there. A close ends each of them with WSAEINTR.
bool WaitForWaitingReceives(int n, std::chrono::milliseconds timeout);

// A datagram a bound simulated socket of this process sent, as the network
// saw it: the source the stack chose, and the interface it left by.
struct SentDatagram {
  std::string source;
  std::uint16_t source_port = 0;
  std::string destination;
  std::uint16_t destination_port = 0;
  ULONG interface_index = 0;
  std::string bytes;
};
// The oldest datagram sent on this machine and not yet taken, waiting up to
// `timeout`.
std::optional<SentDatagram> TakeSentDatagram(std::chrono::milliseconds timeout);
// Every datagram sent on this machine and not yet taken, at once.
std::vector<SentDatagram> TakeSentDatagrams();

// Sockets and lookup results this process holds and has not closed or
// freed.
int OpenSockets();
int OpenAddrInfoResults();

}  // namespace vx::win::sim
