/*
 * Lets a test place stations on the simulated machine's networks and open flows from them, and
 * tells the rest of the simulator which neighbours they make. Edits load the station list, change
 * it and store it within one machine session. A flow is planned under a session from the network,
 * sharing and tethering state; if it is carried, one end of a socket pair goes to the TUN session
 * with a header naming the flow, and the other end becomes the test's socket.
 */
#include "win/sim/stations/stations_testing.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "win/errors.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/sockets/host_socket.h"
#include "win/sim/sockets/socket_object.h"
#include "win/sim/stations/station_forwarding.h"
#include "win/sim/stations/station_neighbours.h"
#include "win/sim/stations/station_state.h"
#include "win/sim/wintun/wintun_state.h"

namespace vx::win::sim {
namespace {

// What a flow's stream holds each way, as a TUN flow of the machine's own.
constexpr int kFlowBuffer = 1 << 20;
constexpr int kFlowHandOverMs = 5000;

void Complain(const std::string& what) {
  std::fprintf(stderr, "vx sim: stations: %s\n", what.c_str());
}

// Runs `change` on the loaded stations and stores the result, all under one session. `change`
// returns "" to go on or a reason to stop; with a reason nothing is written, so a half-made edit
// stays in memory and is lost.
template <class F>
bool ChangeStations(F change) {
  Session s = OpenSession();
  if (s.error()) return false;
  StationsState state;
  std::string err = LoadStations(s.machine(), &state);
  if (err.empty()) {
    if (std::string why = change(state); !why.empty()) {
      Complain(why);
      return false;
    }
    err = StoreStations(s.machine(), state);
  }
  if (!err.empty()) Complain(err);
  return err.empty();
}

// The machine as a station's flow sees it, loaded under the session.
struct LoadedWorld {
  NetworkState net;
  SharingState sharing;
  TetheringState tethering;
  std::string error;

  // Loads in turn and stops at the first failure, so `error` names that one and the later states
  // keep their defaults. Check it before using View.
  explicit LoadedWorld(const Machine& m) {
    error = LoadNetwork(m, &net);
    if (error.empty()) error = LoadSharing(m, &sharing);
    if (error.empty()) error = ReadTethering(m, &tethering);
  }
  // The view refers to this object's members and, through the lambda, to `m`; it must not outlive
  // either.
  StationWorld View(const Machine& m) const {
    return {
        .net = net, .sharing = sharing, .tethering = tethering, .tun_channel = [&m](const GUID& g) {
          return LiveSessionChannel(m, g);
        }};
  }
};

// Gives ports from 49152 to 65535, starting at a random point and then going round: a count of
// 16383 gives 65535 and 16384 gives 49152 again. The counter's own overflow does not break the
// cycle, as 16384 divides its range. Ports are not checked for being in use.
std::uint16_t EphemeralPort() {
  static std::atomic<unsigned> next{std::random_device{}() % 16384};
  return static_cast<std::uint16_t>(49152 + next.fetch_add(1) % 16384);
}

std::string Dotted(const std::array<std::uint8_t, 4>& a) { return IpText(MakeAddress(AF_INET, a)); }

// Where a flow of `name` goes, decided under the machine session.
struct FlowPlan {
  std::string dropped;
  std::string channel;
  std::array<std::uint8_t, 4> source{};
};

FlowPlan PlanStationFlow(std::string_view name, const std::array<std::uint8_t, 4>& destination) {
  FlowPlan plan;
  Session s = OpenSession();
  if (s.error()) {
    plan.dropped = "the machine could not be opened";
    return plan;
  }
  StationsState stations;
  if (std::string err = LoadStations(s.machine(), &stations); !err.empty()) {
    plan.dropped = err;
    return plan;
  }
  const StationRecord* station = stations.Find(name);
  if (station == nullptr) {
    plan.dropped = "no station " + std::string(name);
    return plan;
  }
  LoadedWorld world(s.machine());
  if (!world.error.empty()) {
    plan.dropped = world.error;
    return plan;
  }
  // The decision holds pointers into `world`, which ends with this function, so only its strings
  // and the source address are copied to the plan.
  StationFlowDecision d = DecideStationFlow(*station, destination, world.View(s.machine()));
  plan.dropped = std::move(d.dropped);
  plan.channel = std::move(d.channel);
  // A station without an address also gets this far, with its flow dropped; its source stays all
  // zeros.
  if (station->ipv4) plan.source = station->ipv4->address;
  return plan;
}

}  // namespace

bool AddStation(const StationSpec& spec) {
  auto link = ParseStationLink(spec.link);
  auto mac = ParsePhysicalAddress(spec.mac);
  // The last test wants an adapter exactly when the link is a LAN: "lan" with no GUID is refused,
  // and so is "hosted_network" with one. It comes after the check of `link`, which it
  // dereferences.
  if (spec.name.empty() || !link || !mac || mac->size() != 6 ||
      (*link == StationLink::kLan) == spec.lan_adapter.empty()) {
    Complain("bad station " + spec.name);
    return false;
  }
  return ChangeStations([&](StationsState& state) {
    // Erasing first makes a repeated name replace the old station, which loses its address and
    // moves to the end of the order.
    std::erase_if(state.stations, [&](const StationRecord& r) { return r.name == spec.name; });
    StationRecord r{.name = spec.name, .link = *link};
    if (*link == StationLink::kLan) {
      auto guid = ParseGuid(spec.lan_adapter);
      // The old station is already erased from the loaded list here, but returning a reason skips
      // the store, so the file still has it.
      if (!guid) return std::string("bad adapter GUID ") + spec.lan_adapter;
      r.lan_adapter = GuidText(*guid);
    }
    std::copy(mac->begin(), mac->end(), r.mac.begin());
    state.stations.push_back(std::move(r));
    return std::string();
  });
}

// A name that is not there is no error: nothing is erased, the list is stored as it was, and the
// call can still return true.
bool RemoveStation(std::string_view name) {
  return ChangeStations([&](StationsState& state) {
    std::erase_if(state.stations, [&](const StationRecord& r) { return r.name == name; });
    return std::string();
  });
}

bool SetStationAddress(std::string_view name, const StationAddressSpec& spec) {
  auto address = HostParseIpv4(spec.address);
  auto gateway = HostParseIpv4(spec.gateway);
  // Checks only that the values are well formed. Whether the gateway and subnet fit the link is
  // left to DecideStationFlow, so a test can set up a wrong configuration and see the flow
  // dropped.
  if (!address || !gateway || spec.prefix_length > 32) {
    Complain("bad address for " + std::string(name));
    return false;
  }
  return ChangeStations([&](StationsState& state) {
    StationRecord* r = state.Find(name);
    if (r == nullptr) return "no station " + std::string(name);
    r->ipv4 =
        StationIpv4{.address = *address, .prefix_length = spec.prefix_length, .gateway = *gateway};
    return std::string();
  });
}

bool ClearStationAddress(std::string_view name) {
  return ChangeStations([&](StationsState& state) {
    StationRecord* r = state.Find(name);
    if (r == nullptr) return "no station " + std::string(name);
    r->ipv4.reset();
    return std::string();
  });
}

// Makes the same plan as OpenStationFlow but opens no socket. The answer holds for the state at
// the time of the call; a later open plans again.
std::string StationFlowDropped(std::string_view name, const std::string& destination) {
  auto to = HostParseIpv4(destination);
  if (!to) return "bad destination " + destination;
  return PlanStationFlow(name, *to).dropped;
}

StationFlow OpenStationFlow(std::string_view name, int protocol, const std::string& destination,
                            std::uint16_t port) {
  StationFlow out;
  auto to = HostParseIpv4(destination);
  if (!to || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP) || port == 0) {
    out.dropped = "bad flow to " + destination;
    return out;
  }
  FlowPlan plan = PlanStationFlow(name, *to);
  if (!plan.dropped.empty()) {
    out.dropped = std::move(plan.dropped);
    return out;
  }
  const bool udp = protocol == IPPROTO_UDP;
  // `mine` ends up in the socket the test gets, `theirs` is the end offered to the TUN session.
  UniqueFd mine, theirs;
  if (int err = HostSocketPair(udp ? HostTransport::kDatagram : HostTransport::kStream, &mine,
                               &theirs, kFlowBuffer)) {
    out.dropped = "no socket pair: errno " + std::to_string(err);
    return out;
  }
  const FlowHeader header{.protocol = static_cast<std::uint8_t>(protocol),
                          .source = plan.source,
                          .source_port = EphemeralPort(),
                          .destination = *to,
                          .destination_port = port};
  if (int err = HostSendFlow(plan.channel, header, theirs.get(), kFlowHandOverMs)) {
    out.dropped = "the TUN session took no flow: errno " + std::to_string(err);
    return out;
  }
  auto sock = std::make_shared<SimSocket>(udp ? SOCK_DGRAM : SOCK_STREAM, protocol);
  const std::string text = Dotted(header.source) + ":" + std::to_string(header.source_port);
  // The flow has been handed over by now, so what remains is to put this process's end into a
  // socket object; `mine` is given up to it here.
  if (DWORD err = sock->Connect(SimSocket::Peer::kHost, std::move(mine), "station " + text)) {
    out.dropped = "the flow's socket did not connect: " + std::to_string(err);
    return out;
  }
  // The handle is made last, so none of the failures above leaves one behind, and they all return
  // INVALID_SOCKET with a reason.
  out.socket = reinterpret_cast<SOCKET>(AddHandle(std::move(sock)));
  out.source = text;
  return out;
}

std::string LoadStationNeighbours(const Machine& m, std::vector<StationNeighbour>* out) {
  out->clear();
  StationsState stations;
  if (std::string err = LoadStations(m, &stations); !err.empty()) return err;
  // With no stations the machine's other state is not read at all, so trouble in it cannot fail
  // this call.
  if (stations.stations.empty()) return {};
  LoadedWorld world(m);
  if (!world.error.empty()) return world.error;
  const StationWorld view = world.View(m);
  for (const StationRecord& r : stations.stations) {
    if (!r.ipv4) continue;
    const AdapterState* link = StationArrival(r, view);
    // A link that is missing or down is no error; the station is just left out, like one without
    // an address.
    if (link == nullptr || link->oper_status != IfOperStatusUp) continue;
    out->push_back({.index = link->index, .mac = r.mac, .address = r.ipv4->address});
  }
  return {};
}

}  // namespace vx::win::sim

namespace vx::win::sim {

// Goes by the link alone: stations without an address are included.
std::string LoadStationMacs(const Machine& m, StationLink link,
                            std::vector<std::array<std::uint8_t, 6>>* out) {
  out->clear();
  StationsState stations;
  if (std::string err = LoadStations(m, &stations); !err.empty()) return err;
  for (const StationRecord& r : stations.stations) {
    if (r.link == link) out->push_back(r.mac);
  }
  return {};
}

}  // namespace vx::win::sim
