/*
 * Resolves an address outside the machine to the loopback service that stands in for it. The
 * request is opened as a session call first, so injected errors end it before any state is read.
 * Loopback destinations pass through unchanged; others are looked up by address, port and protocol
 * in the declared outside state, and a miss is recorded before the caller gets
 * ERROR_HOST_UNREACHABLE.
 */
#include "win/outside.h"

#include "win/errors.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/sockets/connect_plan.h"
#include "win/sim/sockets/outside_state.h"

namespace vx::win {

WinResult<SOCKADDR_INET> ResolveOutsideDestination(const SOCKADDR_INET& destination, int protocol) {
  const std::string text = sim::DestinationText(protocol, destination);
  sim::Session call = sim::BeginCall("ResolveOutsideDestination", text.substr(4));
  if (call.error()) return {{}, call.error()};
  if (destination.si_family != AF_INET) return {{}, ERROR_INVALID_PARAMETER};
  if (destination.sin_addr[0] == 127) return {destination, 0};
  sim::OutsideState outside;
  if (std::string err = sim::LoadOutside(call.machine(), &outside); !err.empty()) {
    return {{}, sim::StateFileStatus(err)};
  }
  const std::uint16_t port = PortFromNetwork(destination.sin_port);
  if (const sim::OutsideService* s =
          sim::FindOutsideService(outside, destination, port, protocol)) {
    return {Ipv4SocketAddress(s->answered_by.sin_addr, s->answered_by_port), 0};
  }
  // A failure to record the miss takes precedence over the unreachable result.
  if (DWORD err = sim::StateFileStatus(sim::NoteUnanswered(call.machine(), text))) return {{}, err};
  return {{}, ERROR_HOST_UNREACHABLE};
}

}  // namespace vx::win
