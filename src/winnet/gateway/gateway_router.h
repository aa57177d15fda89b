// The gateway router: the PC routes a device of its local network into the
// tunnel. Enable turns on IPv4 forwarding on the physical and the TUN
// interface, gives the TUN the manual metric 1 and sets IPEnableRouter to
// 1, after journaling the old values; verify proves all of it is in place;
// disable and recover undo it from the journal, each value only while it
// still holds what the router set. Every failure is a GatewayError.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "winnet/gateway/gateway_candidate_probe.h"
#include "winnet/gateway/gateway_preflight.h"
#include "winnet/journals/gateway_router_journal.h"

namespace vx::winnet {

// How long a stop or a recovery may take. It is checked once the undo
// steps are done, never during a Windows call, and only a failed undo is
// reported past it.
inline constexpr SteadyDuration kGatewayTeardownLimit = std::chrono::seconds(20);

Error EnableGatewayRouter(const Context& ctx, const GatewayPreflight& preflight,
                          std::uint32_t tun_index, const GatewayAdapterLister& list_adapters);
Error VerifyGatewayRouter(const Context& ctx, const GatewayPreflight& preflight,
                          std::uint32_t tun_index, const GatewayAdapterLister& list_adapters);

// The undo of a loaded journal. A complete undo moves a version 2 journal
// to "tun_cleanup_pending" and removes a version 1 journal; anything left
// undone keeps the journal as it was for the next stop or recovery. With
// the physical adapter gone, what needs no adapter is still undone.
Error DisableGatewayRouterJournal(const Context& ctx, const GatewayRouterJournal& journal,
                                  const GatewayAdapterLister& list_adapters);

// Stop: the journal's undo, when its indexes are the given ones. No journal
// is success.
Error DisableGatewayRouter(std::uint32_t physical_index, std::uint32_t tun_index,
                           SteadyDuration limit, const GatewayAdapterLister& list_adapters);
// Recovery: the journal's undo, whatever indexes it names.
Error RecoverGatewayRouter(SteadyDuration limit, const GatewayAdapterLister& list_adapters);

}  // namespace vx::winnet
