// Where a connection from this machine goes, decided under the machine
// session: a loopback destination to this host's loopback; any other by
// the machine's best route, into a live TUN session as a flow, or to the
// outside world, which answers only what it declares.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "win/ip_types.h"
#include "win/sim/core/machine.h"
#include "win/sim/sockets/host_socket.h"

namespace vx::win::sim {

struct ConnectPlan {
  enum class Kind {
    kHost,        // a loopback service: `address`:`port`
    kTun,         // a flow for the session on `channel`, described by `flow`
    kNoRoute,     // no route matches
    kUnanswered,  // routed, and nobody answers there
  };
  Kind kind = Kind::kNoRoute;
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
  std::string channel;
  FlowHeader flow;
  DWORD error = 0;  // the machine's state could not be read
};

// `destination` is IPv4 with its port in network byte order; `protocol`
// IPPROTO_TCP or IPPROTO_UDP. An unanswered outside destination is noted
// in the outside table.
ConnectPlan PlanConnect(const Machine& m, const SOCKADDR_INET& destination, int protocol);

// "tcp 216.239.35.0:123".
std::string DestinationText(int protocol, const SOCKADDR_INET& destination);

}  // namespace vx::win::sim
