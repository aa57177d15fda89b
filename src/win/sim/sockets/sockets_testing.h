// The outside world for tests, declared on the machine VX_SIM_MACHINE
// names: public addresses (and the names that resolve to them) whose ports
// are answered by services on this host's loopback. Nothing else outside
// exists. What went wrong goes to standard error; calls that can fail
// return the Windows error number.
//
// Faults (testing.h) match connect by the destination ("216.239.35.0:123"),
// GetAddrInfoW by the name, WSASocketW by "tcp" or "udp".
#pragma once

#include <cstdint>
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

// Sockets and lookup results this process holds and has not closed or
// freed.
int OpenSockets();
int OpenAddrInfoResults();

}  // namespace vx::win::sim
