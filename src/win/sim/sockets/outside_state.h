// The machine's outside world: the public addresses and names a test
// declared, each port of them answered by a service on this host's
// loopback. Nothing else outside exists: a destination or name it does not
// hold is unreachable or unknown, and is noted as such. Kept in
// <machine>/outside.json (absent: nothing outside answers); callers hold
// the machine session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/ip_types.h"
#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct OutsideService {
  SOCKADDR_INET address;  // public IPv4; the port is below
  std::uint16_t port = 0;
  int protocol = 0;           // IPPROTO_TCP or IPPROTO_UDP
  SOCKADDR_INET answered_by;  // a loopback address
  std::uint16_t answered_by_port = 0;
};

struct OutsideName {
  std::string name;  // lower case, without a trailing dot
  std::vector<SOCKADDR_INET> addresses;
};

struct OutsideState {
  std::vector<OutsideService> services;
  std::vector<OutsideName> names;
  // What was asked of the outside and found nobody: "tcp 8.8.8.8:53",
  // "udp 1.1.1.1:123", "name example.com", in order.
  std::vector<std::string> unanswered;
};

inline constexpr std::string_view kOutsideFile = "outside.json";
std::string LoadOutside(const Machine& m, OutsideState* state);
std::string StoreOutside(const Machine& m, const OutsideState& state);

// How a name is kept and compared: lower case, one trailing dot dropped.
std::string OutsideNameKey(std::string_view name);

const OutsideService* FindOutsideService(const OutsideState& state, const SOCKADDR_INET& address,
                                         std::uint16_t port, int protocol);
const OutsideName* FindOutsideName(const OutsideState& state, std::string_view name);

// Adds `what` to the unanswered list; "" or what went wrong.
std::string NoteUnanswered(const Machine& m, std::string what);

}  // namespace vx::win::sim
