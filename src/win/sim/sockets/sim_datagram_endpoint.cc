/*
 * Carries datagrams between simulated sockets and scripted peers through memory, with no host
 * socket involved. Inbound, DeliverDatagram finds a bound endpoint in a process-wide registry and
 * puts the datagram on its queue, where Receive waits. Outbound, Send works out interface and
 * source from the machine's network state and appends a record to a process-wide outbox, which the
 * Take functions drain. Registry, outbox and each endpoint's queue have their own mutex.
 */
#include "win/sim/sockets/sim_datagram_endpoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "win/sim/network/host_inet.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_rows.h"
#include "win/sim/network/network_state.h"
#include "win/winsock.h"

namespace vx::win::sim {
namespace {

// The simulated sockets of this process, for peers to find.
struct Registry {
  std::mutex mu;
  // Weak, so being listed here doesn't keep a socket alive after its owner drops it.
  std::vector<std::weak_ptr<SimDatagramEndpoint>> sockets;
};
Registry& Sockets() {
  // Never deleted, so sockets still in use while the process exits don't meet a destroyed mutex.
  static Registry* r = new Registry;
  return *r;
}

// What the sockets of this process sent, with the machine each was sent
// on: a test reads only its own machine's.
struct Outbox {
  std::mutex mu;
  std::condition_variable cv;
  // Each entry pairs the machine's directory with the datagram, oldest first.
  std::deque<std::pair<std::string, SentDatagram>> sent;

  // Drops what other machines sent; the caller holds mu.
  void KeepOnly(const std::string& dir) {
    std::erase_if(sent, [&](const auto& e) { return e.first != dir; });
  }
};
Outbox& Sent() {
  static Outbox* o = new Outbox;
  return *o;
}

constexpr std::array<std::uint8_t, 4> kLimitedBroadcast = {255, 255, 255, 255};

SOCKADDR_INET Inet(const std::array<std::uint8_t, 4>& address) {
  return MakeAddress(AF_INET, address);
}

bool IsBroadcastOn(const NetworkState& net, const std::array<std::uint8_t, 4>& to) {
  if (to == kLimitedBroadcast) return true;
  for (const AdapterState& a : net.adapters) {
    for (const UnicastAddress& u : a.unicast) {
      // A /31 or /32 has no broadcast address; its last address is an ordinary host.
      if (u.address.si_family != AF_INET || u.prefix_length >= 31) continue;
      if (SameAddress(LastAddress(MaskedPrefix(u.address, u.prefix_length)), Inet(to))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::shared_ptr<SimDatagramEndpoint> SimDatagramEndpoint::Make() {
  std::shared_ptr<SimDatagramEndpoint> s(new SimDatagramEndpoint());
  Registry& r = Sockets();
  std::lock_guard lk(r.mu);
  // Entries of destroyed sockets are cleared on each Make, which keeps the list from growing
  // without end.
  std::erase_if(r.sockets, [](const auto& w) { return w.expired(); });
  r.sockets.push_back(s);
  return s;
}

// The name is accepted as it is, port included; no port is chosen here when it is 0.
DWORD SimDatagramEndpoint::Bind(const SOCKADDR_INET& name, SOCKADDR_INET* bound_to) {
  *bound_to = name;
  return 0;
}

DWORD SimDatagramEndpoint::Receive(std::span<char> buffer, DWORD timeout_ms, Incoming* out) {
  // Read before mu_ is taken, so this lock isn't held while the options are fetched.
  const EndpointOptions options = Options();
  PeerDatagram d;
  {
    std::unique_lock lk(mu_);
    auto ready = [&] { return shut_ || !queue_.empty(); };
    if (timeout_ms == 0) {
      cv_.wait(lk, ready);
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready)) {
      return WSAETIMEDOUT;
    }
    // Shutdown is tested before the queue is touched, so datagrams still queued at that point are
    // not delivered.
    if (shut_) return WSAEINTR;
    d = std::move(queue_.front());
    queue_.pop_front();
  }
  // A datagram is consumed whole: 100 bytes into a 60-byte buffer give size 60 and truncated set,
  // and the other 40 are gone. The result is still 0, so callers learn of the loss from the flag.
  const std::size_t n = std::min(buffer.size(), d.bytes.size());
  if (n > 0) std::memcpy(buffer.data(), d.bytes.data(), n);
  out->size = static_cast<DWORD>(n);
  out->truncated = n < d.bytes.size();
  auto source = HostParseIpv4(d.source);
  out->source = Ipv4SocketAddress(source.value_or(std::array<std::uint8_t, 4>{}), d.source_port);
  // Filled in only when the socket asked for it and the peer's datagram carries it.
  if (options.packet_info && d.packet_info) {
    out->packet_info =
        PacketInfo{.address = HostParseIpv4(d.destination).value_or(std::array<std::uint8_t, 4>{}),
                   .interface_index = d.interface_index};
  }
  out->control_truncated = d.control_truncated;
  return 0;
}

WinResult<DWORD> SimDatagramEndpoint::Send(const Machine& m, std::span<const char> data,
                                           const SOCKADDR_INET& to,
                                           const std::optional<PacketInfo>& info) {
  const EndpointOptions options = Options();
  NetworkState net;
  if (DWORD err = ReadNetwork(m, &net)) return {0, err};
  // Tested before a route is looked for, so a missing broadcast option gives WSAEACCES even when
  // nothing leads to the destination.
  if (IsBroadcastOn(net, to.sin_addr) && !options.broadcast) return {0, WSAEACCES};

  // The interface: named by the packet information, else by
  // IP_UNICAST_IF, else the best route's.
  const AdapterState* out_on = nullptr;
  // Index 0 means "not named" in both places, so packet information with index 0 still falls back
  // to the option.
  ULONG index =
      info && info->interface_index != 0 ? info->interface_index : options.UnicastIfIndex();
  if (index != 0) {
    out_on = FindAdapterByIndex(net, index);
    if (out_on == nullptr) return {0, WSAEADDRNOTAVAIL};
  } else {
    auto best = BestRoute(net, Inet(to.sin_addr), nullptr, nullptr);
    if (!best) return {0, WSAENETUNREACH};
    out_on = FindAdapterByLuid(net, net.routes[*best].luid);
    if (out_on == nullptr) return {0, WSAENETUNREACH};
  }
  SOCKADDR_INET source = Inet(info ? info->address : std::array<std::uint8_t, 4>{});
  const std::optional<SOCKADDR_INET> bound = Bound();
  if (IsUnspecified(source) && bound) source = Inet(bound->sin_addr);
  if (IsUnspecified(source)) source = PreferredSource(*out_on, Inet(to.sin_addr), net.dad_delay_ms);

  // An unbound socket has no port to report, so its source port is recorded as 0.
  SentDatagram sent{.source = IpText(source),
                    .source_port = bound ? PortFromNetwork(bound->sin_port) : std::uint16_t{0},
                    .destination = HostIpv4Text(to.sin_addr),
                    .destination_port = PortFromNetwork(to.sin_port),
                    .interface_index = out_on->index,
                    .bytes = std::string(data.data(), data.size())};
  Outbox& o = Sent();
  {
    std::lock_guard lk(o.mu);
    o.sent.emplace_back(m.dir, std::move(sent));
  }
  o.cv.notify_all();
  return {static_cast<DWORD>(data.size()), 0};
}

void SimDatagramEndpoint::Shutdown() {
  {
    std::lock_guard lk(mu_);
    shut_ = true;
  }
  cv_.notify_all();
}

// The check and the push share one lock, so nothing is queued after Shutdown has set the flag.
bool SimDatagramEndpoint::Put(const PeerDatagram& datagram) {
  {
    std::lock_guard lk(mu_);
    if (shut_) return false;
    queue_.push_back(datagram);
  }
  cv_.notify_all();
  return true;
}

bool DeliverDatagram(const PeerDatagram& datagram) {
  auto destination = HostParseIpv4(datagram.destination);
  if (!destination) return false;
  // Strong references are collected first and the registry lock is released, so Bound and Put run
  // without it and no endpoint can vanish in between.
  std::vector<std::shared_ptr<SimDatagramEndpoint>> live;
  {
    Registry& r = Sockets();
    std::lock_guard lk(r.mu);
    for (const auto& w : r.sockets) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  }
  for (const auto& s : live) {
    std::optional<SOCKADDR_INET> bound = s->Bound();
    if (!bound || PortFromNetwork(bound->sin_port) != datagram.destination_port) continue;
    if (bound->sin_addr != std::array<std::uint8_t, 4>{} && bound->sin_addr != *destination) {
      continue;
    }
    // One socket at most gets the datagram, the earliest made that matches; one already shut down
    // refuses it and the search goes on.
    if (s->Put(datagram)) return true;
  }
  return false;
}

std::optional<SentDatagram> TakeSentDatagram(std::chrono::milliseconds timeout) {
  const std::string dir = MachineDirFromEnvironment();
  Outbox& o = Sent();
  std::unique_lock lk(o.mu);
  // Other machines' entries are dropped at each check, since any Send in the process wakes this
  // wait and their entries would otherwise make the queue look non-empty.
  if (!o.cv.wait_for(lk, timeout, [&] {
        o.KeepOnly(dir);
        return !o.sent.empty();
      })) {
    return std::nullopt;
  }
  SentDatagram d = std::move(o.sent.front().second);
  o.sent.pop_front();
  return d;
}

// Doesn't wait, and returns an empty list when this machine has sent nothing.
std::vector<SentDatagram> TakeSentDatagrams() {
  const std::string dir = MachineDirFromEnvironment();
  Outbox& o = Sent();
  std::lock_guard lk(o.mu);
  o.KeepOnly(dir);
  std::vector<SentDatagram> out;
  for (auto& e : o.sent) out.push_back(std::move(e.second));
  o.sent.clear();
  return out;
}

}  // namespace vx::win::sim
