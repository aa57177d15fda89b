// The calls of bound UDP sockets: options and binds kept by the machine
// (bound sockets are rows of its UDP owner table), datagrams carried by the
// socket's endpoint, control data in Windows' x64 layout.
#include "win/sim/sockets/datagram_calls.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_state.h"
#include "win/sim/services/services_state.h"
#include "win/sim/sockets/host_datagram_endpoint.h"
#include "win/sim/sockets/process_liveness.h"
#include "win/sim/sockets/sim_datagram_endpoint.h"
#include "win/sim/sockets/sockets_state.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sim/sockets/stream_listener.h"
#include "win/sim/sockets/udp_owners_state.h"
#include "win/winsock.h"

namespace vx::win {
namespace {

// Where ChoosePort starts looking when a bind asks for port 0; it goes up to 65535.
constexpr std::uint16_t kFirstEphemeralPort = 49152;
constexpr std::array<std::uint8_t, 4> kAnyAddress{};

// Receives of this process past their checks and waiting for a datagram:
// a close from now on ends each with WSAEINTR.
struct WaitingReceives {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;  // guarded by mu
};
WaitingReceives& Waiting() {
  static WaitingReceives* w = new WaitingReceives();  // outlives late receives
  return *w;
}

// Counts one receive for as long as the object lives, so the count drops again however the receive
// ends.
class WaitingReceive {
 public:
  WaitingReceive() { Change(1); }
  ~WaitingReceive() { Change(-1); }
  WaitingReceive(const WaitingReceive&) = delete;
  WaitingReceive& operator=(const WaitingReceive&) = delete;

 private:
  static void Change(int by) {
    WaitingReceives& w = Waiting();
    {
      std::lock_guard lk(w.mu);
      w.count += by;
    }
    // Wakes every waiter, since each may be waiting for a different count.
    w.cv.notify_all();
  }
};

std::shared_ptr<sim::SimSocket> FindSocket(SOCKET s) {
  return sim::FindHandleAs<sim::SimSocket>(reinterpret_cast<HANDLE>(s));
}

std::string AddressText(const SOCKADDR_INET& a) {
  return sim::HostIpv4Text(a.sin_addr) + ":" + std::to_string(PortFromNetwork(a.sin_port));
}

// Writes the low byte first whatever the host's byte order: 0x1234 in two bytes becomes 34 12.
void PutLe(char* at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
std::uint64_t GetLe(const char* at, int bytes) {
  std::uint64_t v = 0;
  // Without the cast to an unsigned byte, a char of 0x80 or more could be sign-extended and spoil
  // the bits above it.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(at[i]);
  return v;
}

// An option is on when any of its first four bytes is nonzero. The caller must have checked that
// there are four.
bool IsOn(std::span<const std::uint8_t> v) { return v[0] || v[1] || v[2] || v[3]; }

// Whether a new bind may share the port with a listener already there.
struct Listener {
  std::array<std::uint8_t, 4> address;
  bool exclusive = false;
};
bool Conflicts(const Listener& held, const Listener& wanted) {
  const bool overlap = held.address == wanted.address || held.address == kAnyAddress ||
                       wanted.address == kAnyAddress;
  if (!overlap) return false;
  if (held.exclusive || wanted.exclusive) return true;
  return held.address == wanted.address;
}

std::vector<Listener> ListenersOn(const sim::UdpOwnersState& owners,
                                  const sim::ServicesState& services, std::uint16_t port) {
  // Gathers the port's holders from three places: sockets bound by processes, declared owners, and
  // services that currently hold their ports. Only the first kind can be exclusive. A service
  // address that does not parse is passed over.
  std::vector<Listener> out;
  for (const sim::SocketRow& s : owners.sockets) {
    if (s.row.port == port) out.push_back({s.row.address, s.exclusive});
  }
  for (const sim::UdpOwnerRow& r : owners.declared) {
    if (r.port == port) out.push_back({r.address, false});
  }
  for (const sim::ServiceState& s : services.services) {
    if (!s.HoldsPorts()) continue;
    for (const sim::ServiceUdpPort& p : s.udp_ports) {
      auto address = sim::HostParseIpv4(p.address);
      if (address && p.port == port) out.push_back({*address, false});
    }
  }
  return out;
}

// An address still in duplicate detection (or found a duplicate) cannot be
// bound yet, as on Windows.
bool MachineHasAddress(const sim::NetworkState& net, const std::array<std::uint8_t, 4>& a) {
  // The wildcard and all of 127.x.x.x are accepted without looking at the adapters.
  if (a == kAnyAddress || a[0] == 127) return true;
  const SOCKADDR_INET wanted = sim::MakeAddress(AF_INET, a);
  for (const sim::AdapterState& adapter : net.adapters) {
    for (const sim::UnicastAddress& u : adapter.unicast) {
      if (!sim::SameAddress(u.address, wanted)) continue;
      // The state is worked out at the time of the call, so an address refused now may be bindable
      // a little later.
      const NL_DAD_STATE state = sim::DadStateNow(u, net.dad_delay_ms);
      if (state == IpDadStatePreferred || state == IpDadStateDeprecated) return true;
    }
  }
  return false;
}

// Picks the port and checks the machine's listeners, for sockets whose
// ports the machine keeps. 0 or a WSA error.
DWORD ChoosePort(const sim::Machine& m, const sim::UdpOwnersState& owners, bool exclusive,
                 SOCKADDR_INET* name) {
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(m, &net)) return err;
  // The address is judged before the port, so a bind wrong in both gets WSAEADDRNOTAVAIL.
  if (!MachineHasAddress(net, name->sin_addr)) return WSAEADDRNOTAVAIL;
  sim::ServicesState services;
  if (DWORD err = sim::StateFileStatus(sim::LoadServices(m, &services))) return err;
  const Listener wanted{name->sin_addr, exclusive};
  // Works on the owners table the caller loaded and will store, so the port found free here is
  // still free when the caller adds its row.
  auto free_for = [&](std::uint16_t port) {
    for (const Listener& held : ListenersOn(owners, services, port)) {
      if (Conflicts(held, wanted)) return false;
    }
    return true;
  };
  std::uint16_t port = PortFromNetwork(name->sin_port);
  // A port asked for by number is only checked; name changes only when the port was 0.
  if (port != 0) return free_for(port) ? 0 : WSAEADDRINUSE;
  // The counter is wider than a port on purpose: 16 bits would wrap from 65535 to 0 and the loop
  // would never end.
  for (std::uint32_t p = kFirstEphemeralPort; p <= 65535; ++p) {
    if (free_for(static_cast<std::uint16_t>(p))) {
      name->sin_port = PortToNetwork(static_cast<std::uint16_t>(p));
      return 0;
    }
  }
  return WSAEADDRINUSE;
}

// IN_PKTINFO from a send's control data; WSAEINVAL for a message whose
// length is short or runs past the data.
WinResult<std::optional<sim::PacketInfo>> ParseSendControl(std::span<const char> control) {
  std::optional<sim::PacketInfo> info;
  std::size_t at = 0;
  // at never passes the end of the data, so the subtraction cannot wrap. Leftover bytes too few
  // for a header are ignored.
  while (control.size() - at >= kWsaCmsgHeaderSize) {
    const std::uint64_t len = GetLe(control.data() + at, 8);
    // len counts the header too. It is compared with what is left, not added to at, so a huge
    // value cannot overflow its way past the check.
    if (len < kWsaCmsgHeaderSize || len > control.size() - at) return {{}, WSAEINVAL};
    const auto level = static_cast<std::int32_t>(GetLe(control.data() + at + 8, 4));
    const auto type = static_cast<std::int32_t>(GetLe(control.data() + at + 12, 4));
    // Messages of other kinds are skipped. If IN_PKTINFO appears more than once, the last one
    // counts.
    if (level == IPPROTO_IP && type == IP_PKTINFO) {
      if (len < kWsaCmsgHeaderSize + kInPktinfoSize) return {{}, WSAEINVAL};
      sim::PacketInfo p;
      // The address is copied byte for byte in network order; only the interface index after it is
      // a little-endian number.
      std::memcpy(p.address.data(), control.data() + at + 16, 4);
      p.interface_index = static_cast<ULONG>(GetLe(control.data() + at + 20, 4));
      info = p;
    }
    // Rounds the length up to the next aligned start: with an alignment of 8, a message of 21
    // bytes steps 24.
    const std::uint64_t step = (len + kWsaCmsgAlign - 1) / kWsaCmsgAlign * kWsaCmsgAlign;
    // The last message may come without its padding, so a step past the end finishes the walk
    // without an error.
    if (step > control.size() - at) break;
    at += step;
  }
  return {info, 0};
}

// The control data of a received datagram: IN_PKTINFO when there is one.
// What does not fit is cut. The bytes written, and whether it was cut.
std::pair<std::size_t, bool> WriteReceiveControl(const std::optional<sim::PacketInfo>& info,
                                                 std::span<char> control) {
  if (!info) return {0, false};
  char message[kWsaCmsgHeaderSize + kInPktinfoSize] = {};
  // The length covers header and payload and is written in full even if the copy below is cut. A
  // 20-byte buffer would get the header and the address, lose the index, and be reported as cut.
  PutLe(message, sizeof message, 8);
  PutLe(message + 8, IPPROTO_IP, 4);
  PutLe(message + 12, IP_PKTINFO, 4);
  std::memcpy(message + 16, info->address.data(), 4);
  PutLe(message + 20, info->interface_index, 4);
  const std::size_t n = std::min(control.size(), sizeof message);
  if (n > 0) std::memcpy(control.data(), message, n);
  return {n, n < sizeof message};
}

template <class Change>
DWORD ChangeOwners(const sim::Machine& m, Change change) {
  sim::UdpOwnersState owners;
  // Load, change and store form one update, so the caller must hold the machine session throughout
  // or another process's rows could be lost. An error from change returns before the store and
  // leaves the table as it was.
  if (DWORD err = sim::StateFileStatus(sim::LoadUdpOwners(m, &owners))) return err;
  if (DWORD err = change(owners)) return err;
  return sim::StateFileStatus(sim::StoreUdpOwners(m, owners));
}

// The socket's endpoint, made now for a UDP socket that has none yet: a
// simulated one, or a host one in the namespace the machine names.
WinResult<std::shared_ptr<sim::DatagramEndpoint>> EndpointOf(const sim::Session& call,
                                                             sim::SimSocket& socket) {
  return socket.EnsureEndpoint([&]() -> WinResult<std::shared_ptr<sim::DatagramEndpoint>> {
    sim::SocketsState backend;
    if (DWORD err = sim::StateFileStatus(sim::LoadSockets(call.machine(), &backend))) {
      return {nullptr, err};
    }
    // The choice is made once per socket, when its endpoint is created. Changing the machine's
    // setting later affects only sockets that have no endpoint yet.
    if (backend.host_namespace.empty()) return {sim::SimDatagramEndpoint::Make(), 0};
    auto opened = sim::HostDatagramEndpoint::Open(backend.host_namespace);
    return {opened.value, opened.error};
  });
}

}  // namespace

namespace sim {

// SetDatagramOption takes anything it does not test for by name to be IP_UNICAST_IF, so an option
// added here needs a branch there as well.
bool IsDatagramOption(int level, int optname) {
  return (level == SOL_SOCKET &&
          (optname == SO_EXCLUSIVEADDRUSE || optname == SO_REUSEADDR || optname == SO_BROADCAST)) ||
         (level == IPPROTO_IP && (optname == IP_PKTINFO || optname == IP_UNICAST_IF));
}

DWORD SetDatagramOption(const Session& call, SimSocket& socket, int level, int optname,
                        std::span<const std::uint8_t> value) {
  // Not modelled for TCP sockets.
  if (!socket.datagram()) return WSAENOPROTOOPT;
  // Both IsOn and the copy of the interface value read four bytes.
  if (value.size() < 4) return WSAEFAULT;
  auto endpoint = EndpointOf(call, socket);
  if (!endpoint.ok()) return endpoint.error;
  DatagramEndpoint& e = *endpoint.value;
  // A copy to work on. It is written back only after the endpoint has accepted the option, so a
  // refused one leaves the recorded options alone.
  EndpointOptions o = e.Options();
  const bool bound = e.Bound().has_value();
  const bool on = IsOn(value);
  if (level == SOL_SOCKET && optname == SO_EXCLUSIVEADDRUSE) {
    // Exclusive use and reuse rule each other out, and neither can change once the socket is
    // bound. Turning one off before the bind is always allowed here.
    if (bound || (on && o.reuse)) return WSAEINVAL;
    o.exclusive = on;
  } else if (level == SOL_SOCKET && optname == SO_REUSEADDR) {
    if (bound || (on && o.exclusive)) return WSAEINVAL;
    o.reuse = on;
  } else if (level == SOL_SOCKET && optname == SO_BROADCAST) {
    o.broadcast = on;
  } else if (level == IPPROTO_IP && optname == IP_PKTINFO) {
    o.packet_info = on;
  } else {
    // Kept as the caller's raw bytes, with no change of byte order.
    std::copy_n(value.begin(), 4, o.unicast_if.begin());
  }
  if (DWORD err = e.ApplyOption(level, optname, value)) return err;
  e.SetOptions(o);
  return 0;
}

DWORD ForgetDatagramRow(const Machine& m, const DatagramEndpoint& endpoint) {
  const DWORD pid = GetCurrentProcessId();
  return ChangeOwners(m, [&](UdpOwnersState& owners) -> DWORD {
    std::erase_if(owners.sockets, [&](const SocketRow& r) {
      // Process and serial must both match, so another process's row with the same serial stays.
      // Finding no row is not an error.
      return r.row.pid == pid && r.socket == endpoint.serial;
    });
    return 0;
  });
}

}  // namespace sim

DWORD bind(SOCKET s, const SOCKADDR_INET& name) {
  sim::Session call = sim::BeginCall("bind", AddressText(name));
  if (call.error()) return call.error();
  auto socket = FindSocket(s);
  if (!socket) return WSAENOTSOCK;
  if (name.si_family != AF_INET) return WSAEAFNOSUPPORT;
  // Stream sockets leave here, before a datagram endpoint would be made for them.
  if (!socket->datagram()) return sim::BindStream(*socket, name);
  auto made = EndpointOf(call, *socket);
  if (!made.ok()) return made.error;
  sim::DatagramEndpoint& endpoint = *made.value;
  if (endpoint.Bound()) return WSAEINVAL;
  const bool exclusive = endpoint.Options().exclusive;
  SOCKADDR_INET bound_to;
  // Choosing the port, binding and adding the row happen between one load and one store of the
  // table, so no other bind can take the port in between.
  DWORD err = ChangeOwners(call.machine(), [&](sim::UdpOwnersState& owners) -> DWORD {
    SOCKADDR_INET wanted = Ipv4SocketAddress(name.sin_addr, PortFromNetwork(name.sin_port));
    // Other endpoints get the name as asked, port 0 included, and settle the port in Bind.
    if (endpoint.MachineChecksPorts()) {
      if (DWORD e = ChoosePort(call.machine(), owners, exclusive, &wanted)) return e;
    }
    if (DWORD e = endpoint.Bind(wanted, &bound_to)) return e;
    const DWORD pid = GetCurrentProcessId();
    // The row takes its address and port from what the endpoint reports, not from the request,
    // which may have had port 0.
    owners.sockets.push_back({.row = {.address = bound_to.sin_addr,
                                      .port = PortFromNetwork(bound_to.sin_port),
                                      .pid = pid},
                              .process_start = sim::ProcessStartTime(pid),
                              .socket = endpoint.serial,
                              .exclusive = exclusive});
    return 0;
  });
  if (err != 0) return err;
  // Comes last, so a bind that failed at any step returns before the name is recorded.
  endpoint.SetBound(bound_to);
  return 0;
}

WinResult<SOCKADDR_INET> getsockname(SOCKET s) {
  sim::Session call = sim::BeginCall("getsockname", "");
  if (call.error()) return {{}, call.error()};
  auto socket = FindSocket(s);
  if (!socket) return {{}, WSAENOTSOCK};
  // A stream socket's name is tried first, then the datagram endpoint's. A socket with neither is
  // unbound and gets WSAEINVAL.
  if (std::optional<SOCKADDR_INET> stream = socket->stream_bound()) return {*stream, 0};
  auto endpoint = socket->endpoint();
  std::optional<SOCKADDR_INET> bound = endpoint ? endpoint->Bound() : std::nullopt;
  if (!bound) return {{}, WSAEINVAL};
  return {*bound, 0};
}

WinResult<DWORD> WSARecvMsg(SOCKET s, WSAMSG* msg) {
  // Looked up before the session starts because the session is given the bound address as its
  // text. The shared pointers also keep socket and endpoint alive through the unlocked wait, even
  // if another thread closes the handle.
  auto socket = FindSocket(s);
  auto endpoint = socket ? socket->endpoint() : nullptr;
  {
    sim::Session call = sim::BeginCall("WSARecvMsg", endpoint ? endpoint->BoundText() : "");
    if (call.error()) return {0, call.error()};
    if (!socket || socket->closed()) return {0, WSAENOTSOCK};
    if (msg == nullptr) return {0, WSAEFAULT};
    if (!endpoint || !endpoint->Bound()) return {0, WSAEINVAL};
  }
  // Waits with the machine unlocked: peers and other calls go on.
  sim::Incoming in;
  DWORD received = 0;
  {
    // Counted only now that the checks have passed, so a call refused above is never seen by
    // WaitForWaitingReceives.
    WaitingReceive waiting;
    received = endpoint->Receive(msg->buffer, socket->receive_timeout(), &in);
  }
  if (received != 0) return {0, received};
  if (msg->name != nullptr) *msg->name = in.source;
  auto [written, cut] = WriteReceiveControl(in.packet_info, msg->control);
  // The caller's span shrinks to the bytes written, and to nothing without packet information. A
  // caller reusing the message must set it again before the next receive.
  msg->control = msg->control.first(written);
  msg->dwFlags = 0;
  // Control data may have been cut here for lack of room or earlier by the endpoint; either sets
  // the flag.
  if (cut || in.control_truncated) msg->dwFlags |= MSG_CTRUNC;
  if (in.truncated) {
    msg->dwFlags |= MSG_TRUNC;
    // The size is returned along with the error, and by now the source, control data and flags are
    // filled in too.
    return {in.size, WSAEMSGSIZE};
  }
  return {in.size, 0};
}

WinResult<DWORD> WSASendMsg(SOCKET s, const WSAMSG& msg, DWORD flags) {
  (void)flags;
  sim::Session call =
      sim::BeginCall("WSASendMsg", msg.name != nullptr ? AddressText(*msg.name) : "");
  if (call.error()) return {0, call.error()};
  auto socket = FindSocket(s);
  if (!socket) return {0, WSAENOTSOCK};
  if (msg.name == nullptr) return {0, WSAEDESTADDRREQ};
  if (msg.name->si_family != AF_INET) return {0, WSAEAFNOSUPPORT};
  // Parsed before the endpoint is made, so malformed control data does not leave a new endpoint on
  // the socket.
  auto info = ParseSendControl(msg.control);
  if (!info.ok()) return {0, info.error};
  // No bind is required first: a socket without an endpoint gets one here, and whether an unbound
  // one may send is left to Send.
  auto endpoint = EndpointOf(call, *socket);
  if (!endpoint.ok()) return {0, endpoint.error};
  return endpoint.value->Send(call.machine(), msg.buffer, *msg.name, info.value);
}

}  // namespace vx::win

namespace vx::win::sim {

bool WaitForWaitingReceives(int n, std::chrono::milliseconds timeout) {
  WaitingReceives& w = Waiting();
  std::unique_lock lk(w.mu);
  // True as soon as n receives are waiting at the same moment, at once if they already are; false
  // when the timeout passes first. Receives that have returned no longer count.
  return w.cv.wait_for(lk, timeout, [&] { return w.count >= n; });
}

bool UseHostSockets(const std::string& netns) {
  Session s = OpenSession();
  if (s.error()) return false;
  // Replaces the stored setting as a whole. A failed write is printed and returned as false, while
  // a session that does not open returns false without a message.
  std::string err = StoreSockets(s.machine(), {.host_namespace = netns});
  if (!err.empty()) std::fprintf(stderr, "vx sim: sockets: %s\n", err.c_str());
  return err.empty();
}

}  // namespace vx::win::sim
