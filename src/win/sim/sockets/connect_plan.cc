/*
 * Decides where a connection to one IPv4 destination ends, without opening a socket. Loopback is
 * settled before any state is read; otherwise the best route picks an adapter, and a live session
 * on that adapter takes precedence over the outside table. A destination that is routed but not
 * served is noted there. A plan with a nonzero error was cut short, so its kind means nothing.
 */
#include "win/sim/sockets/connect_plan.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "win/sim/core/state_file.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_state.h"
#include "win/sim/sockets/outside_state.h"
#include "win/sim/wintun/wintun_state.h"
#include "win/winsock.h"

namespace vx::win::sim {
namespace {

// The local port a flow seems to come from: the dynamic range, in turn.
std::uint16_t EphemeralPort() {
  // A random start makes it unlikely that two processes hand out the same ports. The remainder is
  // 0 to 16383, so ports run from 49152 to 65535 and then start over.
  static std::atomic<unsigned> next{std::random_device{}() % 16384};
  return static_cast<std::uint16_t>(49152 + next.fetch_add(1) % 16384);
}

std::array<std::uint8_t, 4> TunSource(const AdapterState& a) {
  for (const UnicastAddress& u : a.unicast) {
    if (u.address.si_family == AF_INET) return u.address.sin_addr;
  }
  return {};
}

}  // namespace

std::string DestinationText(int protocol, const SOCKADDR_INET& destination) {
  return std::string(protocol == IPPROTO_UDP ? "udp " : "tcp ") + IpText(destination) + ":" +
         std::to_string(PortFromNetwork(destination.sin_port));
}

ConnectPlan PlanConnect(const Machine& m, const SOCKADDR_INET& destination, int protocol) {
  ConnectPlan plan;
  const std::uint16_t port = PortFromNetwork(destination.sin_port);
  if (destination.sin_addr[0] == 127) {
    plan.kind = ConnectPlan::Kind::kHost;
    plan.address = destination.sin_addr;
    plan.port = port;
    return plan;
  }
  NetworkState net;
  if (DWORD err = ReadNetwork(m, &net)) {
    plan.error = err;
    return plan;
  }
  auto best = BestRoute(net, destination, nullptr, nullptr);
  if (!best) {
    plan.kind = ConnectPlan::Kind::kNoRoute;
    return plan;
  }
  const AdapterState* a = FindAdapterByLuid(net, net.routes[*best].luid);
  // With no adapter, or one without a live session, the destination is looked up in the outside
  // world.
  if (a != nullptr) {
    if (auto channel = LiveSessionChannel(m, a->guid)) {
      plan.kind = ConnectPlan::Kind::kTun;
      plan.channel = std::move(*channel);
      plan.flow = {.protocol = static_cast<std::uint8_t>(protocol),
                   .source = TunSource(*a),
                   .source_port = EphemeralPort(),
                   .destination = destination.sin_addr,
                   .destination_port = port};
      return plan;
    }
  }
  OutsideState outside;
  if (std::string err = LoadOutside(m, &outside); !err.empty()) {
    plan.error = StateFileStatus(err);
    return plan;
  }
  if (const OutsideService* s = FindOutsideService(outside, destination, port, protocol)) {
    plan.kind = ConnectPlan::Kind::kHost;
    plan.address = s->answered_by.sin_addr;
    plan.port = s->answered_by_port;
    return plan;
  }
  plan.kind = ConnectPlan::Kind::kUnanswered;
  // Failing to write the note is only printed; the plan stays kUnanswered with no error.
  if (std::string err = NoteUnanswered(m, DestinationText(protocol, destination)); !err.empty()) {
    std::fprintf(stderr, "vx sim: %s\n", err.c_str());
  }
  return plan;
}

}  // namespace vx::win::sim
