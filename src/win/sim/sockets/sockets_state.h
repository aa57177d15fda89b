// Which sockets the machine gives its processes, kept in
// <machine>/sockets.json (absent: simulated ones): simulated sockets whose
// peers are scripted by tests, or real host sockets made inside a network
// namespace a test created.
#pragma once

#include <string>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct SocketsState {
  // Empty: simulated sockets. Otherwise the network namespace (as `ip
  // netns` names it) real sockets are made in.
  std::string host_namespace;
};

inline constexpr std::string_view kSocketsFile = "sockets.json";
// "" or what went wrong.
std::string LoadSockets(const Machine& m, SocketsState* state);
std::string StoreSockets(const Machine& m, const SocketsState& state);

}  // namespace vx::win::sim
