// The time probe: one client request to a public time server over UDP,
// through whatever route the machine gives it (the TUN while the engine
// runs), and the round trip when the reply is a sound server answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace vx::failover {

struct NtpServer {
  std::array<std::uint8_t, 4> address = {216, 239, 35, 0};
  std::uint16_t port = 123;
};

// The time from the start (socket set-up included) to a valid reply.
// A reply that is short, not from a server, of stratum 0, not echoing the
// request's transmit time or with a zero transmit time is "invalid NTP
// response"; the socket's and the context's errors come as they are (the
// context's deadline is the socket's). Reads from a connected socket, so
// a datagram from anyone else is never taken for the reply.
Result<SteadyDuration> ProbeNtp(const Context& ctx, const NtpServer& server = {});

// Whether `reply` answers `request` as a server should.
bool ValidNtpReply(std::string_view request, std::string_view reply);

}  // namespace vx::failover
