// Relaying one TUN flow through an outbound: bytes both ways until each
// side has ended, counted into the totals. A failing peer ends its flow
// alone.
#pragma once

#include <chrono>
#include <memory>

#include "proxyengine/stream.h"
#include "proxyengine/traffic.h"

namespace vx::proxyengine {

// `app` is the application's side (the TUN flow), `remote` the outbound's.
// Returns once both directions are done; either side failing aborts both.
void RelayStream(Stream& app, Stream& remote, TrafficTotals& totals);

// Datagrams both ways until either link fails or is aborted, or nothing
// moved either way for `idle` (a datagram flow has no end of its own).
// Without `remote` (an outbound that cannot carry them) the application's
// datagrams are taken and dropped, as a network that loses them would.
void RelayPackets(PacketLink& app, PacketLink* remote, TrafficTotals& totals,
                  std::chrono::milliseconds idle);

}  // namespace vx::proxyengine
