/*
 * Brings up a Wintun adapter with its addresses and routes and gives each flow that arrives on it
 * a thread of its own. Start checks the options, configures the adapter, opens the session and
 * starts the reader; ReadFlows wraps each flow's socket and passes it through Run to the stream or
 * packet handler. One mutex guards the stopping flag, the count of running tasks and the sets of
 * tracked ends. Stop goes the other way: it ends the session, joins the reader, aborts what is
 * tracked, waits for the count to reach 0 and closes the adapter. The stopping flag is not cleared
 * again, so an object serves one start.
 */
#include "proxyengine/tun_inbound.h"

#include "base/ip_address.h"
#include "base/strcat.h"
#include "proxyengine/auto_route.h"
#include "proxyengine/instance.h"
#include "proxyengine/sockaddr.h"
#include "win/errors.h"
#include "win/iphlpapi.h"

namespace vx::proxyengine {
namespace {

constexpr win::DWORD kRingCapacity = 0x400000;  // 4 MiB

// A route through the TUN toward its own peer address, so the route has
// an IPv4 next hop as a point-to-point link does.
Error AddRoute(const win::NET_LUID& luid, const IpPrefix& prefix, const IpAddress& next_hop) {
  win::MIB_IPFORWARD_ROW2 row;
  // Fills the row with the system's defaults; fields set before this call would be overwritten.
  win::InitializeIpForwardEntry(&row);
  row.InterfaceLuid = luid;
  row.DestinationPrefix.Prefix = ToSockaddr(prefix.Addr(), 0);
  row.DestinationPrefix.PrefixLength = static_cast<std::uint8_t>(prefix.Bits());
  row.NextHop = ToSockaddr(next_hop, 0);
  // The system adds this to the interface's metric, so 0 leaves that metric alone to rank the
  // route.
  row.Metric = 0;
  if (win::DWORD err = win::CreateIpForwardEntry2(row)) {
    return WrapText(Win32Error(err), StrCat("configure tun interface: add route ",
                                            prefix.ToString(), ": ", Win32Error(err).text()));
  }
  return {};
}

// The next address after `a` within its prefix: the other end of the link.
IpAddress PeerOf(const IpPrefix& p) {
  auto b = p.Addr().As4();
  for (int i = 3; i >= 0; --i) {
    if (++b[static_cast<std::size_t>(i)] != 0) break;
  }
  return IpAddress::V4(b);
}

}  // namespace

Error CreateAdapterError(win::DWORD error) {
  Error cause = Win32Error(error);
  return WrapText(cause, StrCat("configure tun interface: create adapter: ", cause.text()));
}

TunInbound::TunInbound(InboundOptions options, StreamHandler on_stream, PacketHandler on_packets)
    : options_(std::move(options)),
      on_stream_(std::move(on_stream)),
      on_packets_(std::move(on_packets)) {}

TunInbound::~TunInbound() { Stop(); }

Error TunInbound::Start() {
  // Both lists are parsed before anything is created, so a malformed option leaves the system
  // untouched.
  std::vector<IpPrefix> addresses, exclude;
  for (const std::string& text : options_.address) {
    auto p = IpPrefix::Parse(text);
    if (!p || !p->Addr().Is4()) return MakeError(StrCat("tun: invalid address: ", text));
    addresses.push_back(*p);
  }
  for (const std::string& text : options_.route_exclude_address) {
    auto p = IpPrefix::Parse(text);
    // Unlike the adapter's own addresses, an excluded prefix need not be IPv4.
    if (!p) return MakeError(StrCat("tun: invalid route_exclude_address: ", text));
    exclude.push_back(*p);
  }
  const std::string name =
      options_.interface_name.empty() ? kDefaultInterfaceName : options_.interface_name;
  const win::GUID* guid = options_.requested_guid ? &*options_.requested_guid : nullptr;
  auto adapter = win::WintunCreateAdapter(name, "vx", guid);
  if (!adapter.ok()) return CreateAdapterError(adapter.error);
  // Stored before the next step can fail, because Stop closes only an adapter it finds here.
  adapter_ = adapter.value;
  const win::NET_LUID luid = win::WintunGetAdapterLUID(adapter_);
  for (const IpPrefix& p : addresses) {
    win::MIB_UNICASTIPADDRESS_ROW row;
    win::InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = luid;
    row.Address = ToSockaddr(p.Addr(), 0);
    row.OnLinkPrefixLength = static_cast<std::uint8_t>(p.Bits());
    // Marks the address as usable at once, without waiting for duplicate address detection.
    row.DadState = win::IpDadStatePreferred;
    if (win::DWORD err = win::CreateUnicastIpAddressEntry(row)) {
      return WrapText(Win32Error(err), StrCat("configure tun interface: add address ", p.ToString(),
                                              ": ", Win32Error(err).text()));
    }
  }
  if (options_.auto_route) {
    // The next hop is derived from the first address, and front() on an empty vector is undefined.
    if (addresses.empty()) return MakeError("configure tun interface: auto_route needs an address");
    const IpAddress next_hop = PeerOf(addresses.front());
    for (const IpPrefix& p : AutoRoutePrefixes(exclude)) {
      if (Error err = AddRoute(luid, p, next_hop)) return err;
    }
  }
  // The session comes after addresses and routes, so no flow is taken from a half-configured
  // adapter.
  auto session = win::WintunStartSession(adapter_, kRingCapacity);
  if (!session.ok()) {
    Error cause = Win32Error(session.error);
    return WrapText(cause, StrCat("configure tun interface: start session: ", cause.text()));
  }
  session_ = session.value;
  reader_ = std::jthread([this, session = session_] { ReadFlows(session); });
  return {};
}

void TunInbound::ReadFlows(win::WINTUN_SESSION_HANDLE session) {
  for (;;) {
    win::WINTUN_FLOW flow;
    win::DWORD err = win::WintunReceiveFlow(session, win::INFINITE, &flow);
    // No error is retried; whichever one comes ends the reader and lets Stop join it.
    if (err != 0) return;  // the session ended
    // Held until the flow's task takes it (or drops it, when stopping).
    auto stream = std::make_shared<std::unique_ptr<SocketStream>>(
        std::make_unique<SocketStream>(flow.Socket));
    // The port arrives in network byte order: 443 read as it stands on a little-endian machine
    // would be 47873.
    Destination d{FromSockaddr(flow.Destination), win::PortFromNetwork(flow.Destination.sin_port)};
    if (flow.Protocol == win::IPPROTO_UDP) {
      // std::function needs a callable it can copy, and a unique_ptr capture is not; the shared
      // pointer around it makes the lambda copyable.
      Run([this, stream, d] { on_packets_(std::move(*stream), d); });
    } else {
      Run([this, stream, d] { on_stream_(std::move(*stream), d); });
    }
  }
}

void TunInbound::Run(std::function<void()> work) {
  {
    // The flag is tested and the count raised under one lock, so Stop either sees this task in the
    // count or the task is not started.
    std::lock_guard lock(mu_);
    // The work is dropped without being called, and the socket closes when the last copy of its
    // shared pointer goes.
    if (stopping_) return;
    ++running_;
  }
  // A flow's task is counted rather than joined one by one: Stop waits for
  // the count to drop to zero after aborting what they relay.
  std::thread([this, work = std::move(work)]() mutable {
    work();
    work = nullptr;  // its streams close before the count says done
    std::lock_guard lock(mu_);
    // Notifying under the lock matters: Stop cannot return, and the object cannot be destroyed,
    // before idle_ has been used for the last time.
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

template <class End>
void TunInbound::Register(std::set<End*>& set, End* end) {
  // An end that registers after Stop has walked the sets would be missed and could keep its task
  // running, so it is aborted here instead.
  std::lock_guard lock(mu_);
  if (stopping_) {
    end->Abort();
    return;
  }
  set.insert(end);
}

template <class End>
void TunInbound::Forget(std::set<End*>& set, End* end) {
  // Whoever tracked an end must call this before destroying it, since Stop calls Abort through the
  // bare pointers in the set.
  std::lock_guard lock(mu_);
  set.erase(end);
}

void TunInbound::Track(Stream* s) { Register(streams_, s); }
void TunInbound::Untrack(Stream* s) { Forget(streams_, s); }
void TunInbound::Track(PacketLink* p) { Register(links_, p); }
void TunInbound::Untrack(PacketLink* p) { Forget(links_, p); }

// A second call, such as the destructor's, finds nothing left to do. It must not be called from a
// flow's task, which would wait for its own count to drop.
void TunInbound::Stop() {
  if (session_ != nullptr) {
    // The reader keeps its own copy of the handle: this one is cleared only
    // once the ended session has let the reader go.
    win::WintunEndSession(session_);
    // Assigning an empty jthread joins the old one, so no new flow is handed to Run after this
    // line.
    reader_ = {};
    session_ = nullptr;
  }
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    for (Stream* s : streams_) s->Abort();
    for (PacketLink* p : links_) p->Abort();
    // The wait releases mu_, which the tasks need in order to untrack their ends and lower the
    // count.
    idle_.wait(lock, [&] { return running_ == 0; });
  }
  if (adapter_ != nullptr) win::WintunCloseAdapter(std::exchange(adapter_, nullptr));
}

}  // namespace vx::proxyengine
