// The Wintun calls. Adapters and sessions are objects of this process's
// handle table; what other processes must see (the adapter, its session's
// channel) is in the machine's state.
#include "win/wintun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "win/errors.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"
#include "win/sim/network/network_class_entry.h"
#include "win/sim/network/network_state.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/sockets/host_socket.h"
#include "win/sim/sockets/socket_object.h"
#include "win/sim/wintun/wintun_state.h"

namespace vx::win {
namespace {

constexpr const char* kDescription = "Wintun Userspace Tunnel";
// The link speed the driver reports.
constexpr ULONG64 kLinkSpeed = 100'000'000'000;
// Windows keeps an adapter's alias below this many characters.
constexpr std::size_t kMaxNameLength = 127;

// Declared ahead because a session points back to its adapter, while the adapter knows its session
// only by handle.
class TunAdapter;

// This process's end of a session. The machine's state holds only the id and the channel name; the
// descriptors behind them live here and close with the object.
class TunSession : public sim::KernelObject {
 public:
  // Weak, so an open session does not keep a closed adapter's object alive.
  std::weak_ptr<TunAdapter> owner;
  GUID adapter;
  std::string name;  // the adapter's, for faults
  std::string id;
  sim::UniqueFd lock;
  sim::UniqueFd channel;
  // Signalled by EndSession to get readers out of HostWait.
  sim::UniqueFd wake;
  // Set once, by the first EndSession. Readers test it before and after waiting.
  std::atomic<bool> ended{false};

  std::string FaultArgument() const override { return name; }
};

class TunAdapter : public sim::KernelObject {
 public:
  GUID guid;
  NET_LUID luid;
  std::string name;
  // Guards `session`, which starting, ending and closing all change. The other fields are set
  // before the handle exists and are not changed afterwards.
  std::mutex mu;
  HANDLE session = nullptr;  // the open session's handle, if any

  std::string FaultArgument() const override { return name; }
};

std::string RandomId() {
  GUID g = sim::NewGuid();
  std::string text = sim::GuidText(g);
  // Leaves the 32 hex digits of a new GUID, which serve in both the channel's name and the lock
  // file's path.
  std::erase(text, '-');
  return text;
}

void Complain(const std::string& what) { std::fprintf(stderr, "vx sim: %s\n", what.c_str()); }

// Ends `handle`'s session: the state first, so no new flow is routed to it,
// then the waiters are woken and the owner's lock is let go.
void EndSession(HANDLE handle) {
  auto s = sim::FindHandleAs<TunSession>(handle);
  // The exchange lets one caller through: if two threads end the same session, the second sees
  // true and leaves.
  if (!s || s->ended.exchange(true)) return;
  {
    sim::Session call = sim::BeginCall("WintunEndSession", s->name);
    if (!call.error()) {
      sim::WintunState tun;
      std::string err = sim::LoadWintun(call.machine(), &tun);
      sim::TunAdapterRecord* r = err.empty() ? sim::FindTunRecord(tun, s->adapter) : nullptr;
      // The ids are compared because the adapter's record may by now describe another session,
      // which must stay.
      if (r != nullptr && r->session && r->session->id == s->id) {
        r->session.reset();
        err = sim::StoreWintun(call.machine(), tun);
      }
      if (!err.empty()) Complain(err);
      std::string lock_path = sim::SessionLockPath(call.machine(), s->id);
      s->lock.reset();
      ::unlink(lock_path.c_str());
    }
  }
  // Done even if the state could not be changed, so waiting readers always get ERROR_HANDLE_EOF. A
  // reader holds its own reference to the session, so the descriptors it waits on stay open after
  // the handle is removed.
  sim::HostSignal(s->wake.get());
  sim::RemoveHandle(handle);
}

}  // namespace

WinResult<WINTUN_ADAPTER_HANDLE> WintunCreateAdapter(std::string_view name,
                                                     std::string_view tunnel_type,
                                                     const GUID* requested_guid) {
  sim::Session call = sim::BeginCall("WintunCreateAdapter", name);
  if (call.error()) return {nullptr, call.error()};
  // Checked before any state is read. A name of 127 bytes passes, one of 128 does not.
  if (name.empty() || name.size() > kMaxNameLength) return {nullptr, ERROR_INVALID_PARAMETER};
  sim::NetworkState net;
  sim::RegistryState registry;
  sim::WintunState tun;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {nullptr, err};
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return {nullptr, err};
  if (DWORD err = sim::StateFileStatus(sim::LoadWintun(call.machine(), &tun))) {
    return {nullptr, err};
  }
  const GUID guid = requested_guid != nullptr ? *requested_guid : sim::NewGuid();
  for (const sim::AdapterState& a : net.adapters) {
    // Tested against all of the machine's adapters, not just Wintun ones. The alias ignores case,
    // so "Tunnel" collides with "tunnel"; a requested GUID already in use is refused as well.
    if (sim::EqualsIgnoreCase(a.friendly_name, name) || a.guid == guid) {
      return {nullptr, ERROR_ALREADY_EXISTS};
    }
  }
  sim::AdapterState a;
  a.index = sim::NextInterfaceIndex(net);
  a.if_type = IF_TYPE_PROP_VIRTUAL;
  // The index is chosen per interface type, so if_type has to be set first.
  a.luid_index = sim::NextLuidIndex(net, a.if_type);
  a.guid = guid;
  a.friendly_name = std::string(name);
  a.description = kDescription;
  a.oper_status = IfOperStatusDown;
  a.media_connect_state = MediaConnectStateDisconnected;
  a.physical_medium = NdisPhysicalMediumUnspecified;
  a.link_speed = kLinkSpeed;
  a.hardware = false;
  const std::string braced = sim::BracedGuidText(guid);
  sim::AddNetClassEntry(registry,
                        {.description = kDescription,
                         .component_id = "Wintun",
                         .provider_name = "Wintun",
                         .service = "wintun",
                         .pnp_instance_id = "SWD\\WINTUN\\" + braced,
                         .characteristics = sim::kNcfVirtual},
                        a);
  auto object = std::make_shared<TunAdapter>();
  object->guid = guid;
  object->luid = a.luid();
  object->name = a.friendly_name;
  // Moves `a` away, so the class entry and the object's LUID and name must be taken from it before
  // this.
  sim::AddAdapter(net, std::move(a));
  // Records of adapters removed since (as devices, by a clean-up) go.
  std::erase_if(tun.adapters, [&](const sim::TunAdapterRecord& r) {
    return std::none_of(net.adapters.begin(), net.adapters.end(),
                        [&](const sim::AdapterState& x) { return x.guid == r.guid; });
  });
  tun.adapters.push_back(
      {.guid = guid, .name = std::string(name), .tunnel_type = std::string(tunnel_type)});
  if (DWORD err = sim::WriteRegistry(call.machine(), registry)) return {nullptr, err};
  if (DWORD err = sim::WriteNetwork(call.machine(), net)) return {nullptr, err};
  if (DWORD err = sim::StateFileStatus(sim::StoreWintun(call.machine(), tun))) {
    return {nullptr, err};
  }
  // The handle is made last: a caller whose writes failed gets null and has nothing to close.
  return {sim::AddHandle(std::move(object)), 0};
}

void WintunCloseAdapter(WINTUN_ADAPTER_HANDLE adapter) {
  auto a = sim::FindHandleAs<TunAdapter>(adapter);
  if (!a) return;
  HANDLE session;
  {
    std::lock_guard lock(a->mu);
    // Takes the handle out under the lock but ends the session after letting go. EndSession begins
    // a call of its own, and WintunStartSession takes `mu` after beginning its call; holding `mu`
    // here would reverse that order.
    session = std::exchange(a->session, nullptr);
  }
  if (session != nullptr) EndSession(session);
  // Removed before the state is touched, so the handle is gone even if the rest returns early. `a`
  // keeps the object alive for the lines below.
  sim::RemoveHandle(adapter);
  sim::Session call = sim::BeginCall("WintunCloseAdapter", a->name);
  if (call.error()) return;
  sim::NetworkState net;
  sim::RegistryState registry;
  sim::WintunState tun;
  if (sim::ReadNetwork(call.machine(), &net) != 0 ||
      sim::ReadRegistry(call.machine(), &registry) != 0 ||
      !sim::LoadWintun(call.machine(), &tun).empty()) {
    return;
  }
  // The device may have been removed already; then only the Wintun record is left to drop.
  if (sim::FindAdapterByLuid(net, a->luid) != nullptr) {
    sim::RemoveAdapter(net, a->luid);
    sim::RemoveNetClassEntry(registry, a->guid);
  }
  std::erase_if(tun.adapters, [&](const sim::TunAdapterRecord& r) { return r.guid == a->guid; });
  sim::WriteRegistry(call.machine(), registry);
  sim::WriteNetwork(call.machine(), net);
  if (std::string err = sim::StoreWintun(call.machine(), tun); !err.empty()) Complain(err);
}

NET_LUID WintunGetAdapterLUID(WINTUN_ADAPTER_HANDLE adapter) {
  auto a = sim::FindHandleAs<TunAdapter>(adapter);
  // A handle that is no adapter gives a zeroed LUID, as there is no error to return.
  return a ? a->luid : NET_LUID{};
}

WinResult<WINTUN_SESSION_HANDLE> WintunStartSession(WINTUN_ADAPTER_HANDLE adapter, DWORD capacity) {
  auto a = sim::FindHandleAs<TunAdapter>(adapter);
  // Begun before the handle is tested, so a fault's error comes ahead of ERROR_INVALID_HANDLE.
  sim::Session call = sim::BeginCall("WintunStartSession", sim::FaultArgumentOf(a));
  if (call.error()) return {nullptr, call.error()};
  if (!a) return {nullptr, ERROR_INVALID_HANDLE};
  // Must lie in range and be a power of two, which has a single bit set: 0x400000 & 0x3FFFFF is 0
  // and passes, while 0x600000 & 0x5FFFFF is 0x400000 and is refused.
  if (capacity < WINTUN_MIN_RING_CAPACITY || capacity > WINTUN_MAX_RING_CAPACITY ||
      (capacity & (capacity - 1)) != 0) {
    return {nullptr, ERROR_INVALID_PARAMETER};
  }
  // Held until the return, so two threads cannot both start a session on this adapter object.
  std::lock_guard lock(a->mu);
  sim::WintunState tun;
  if (DWORD err = sim::StateFileStatus(sim::LoadWintun(call.machine(), &tun))) {
    return {nullptr, err};
  }
  sim::TunAdapterRecord* r = sim::FindTunRecord(tun, a->guid);
  if (r == nullptr) return {nullptr, ERROR_FILE_NOT_FOUND};  // removed as a device meanwhile
  // Only a live session blocks a new one. A record that is no longer live is replaced, and its
  // lock file removed below.
  if (r->session && sim::SessionLive(call.machine(), *r->session)) {
    return {nullptr, ERROR_ALREADY_EXISTS};
  }
  if (r->session) ::unlink(sim::SessionLockPath(call.machine(), r->session->id).c_str());
  auto s = std::make_shared<TunSession>();
  s->owner = a;
  s->adapter = a->guid;
  s->name = a->name;
  s->id = RandomId();
  const std::string folder = call.machine().dir + "/wintun";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {nullptr, ERROR_GEN_FAILURE};
  const std::string channel = "vx-wintun-" + s->id;
  if (sim::HostHoldLock(sim::SessionLockPath(call.machine(), s->id), &s->lock) != 0 ||
      sim::HostBindFlowChannel(channel, &s->channel) != 0 ||
      sim::HostMakeWakeEvent(&s->wake) != 0) {
    ::unlink(sim::SessionLockPath(call.machine(), s->id).c_str());
    return {nullptr, ERROR_GEN_FAILURE};
  }
  // Recorded only once the lock is held and the channel bound, so whoever reads the record finds
  // both in place.
  r->session = sim::TunSessionRecord{.id = s->id, .channel = channel};
  if (DWORD err = sim::StateFileStatus(sim::StoreWintun(call.machine(), tun))) {
    ::unlink(sim::SessionLockPath(call.machine(), s->id).c_str());
    return {nullptr, err};
  }
  HANDLE h = sim::AddHandle(std::move(s));
  // Remembered so that WintunCloseAdapter can end a session its caller left open.
  a->session = h;
  return {h, 0};
}

void WintunEndSession(WINTUN_SESSION_HANDLE session) {
  // The adapter forgets it too, so closing the adapter later ends nothing.
  if (auto s = sim::FindHandleAs<TunSession>(session)) {
    if (auto a = s->owner.lock()) {
      std::lock_guard lock(a->mu);
      // Cleared only if it is still this session; the adapter may hold a newer one.
      if (a->session == session) a->session = nullptr;
    }
  }
  EndSession(session);
}

DWORD WintunReceiveFlow(WINTUN_SESSION_HANDLE session, DWORD timeout_ms, WINTUN_FLOW* flow) {
  auto s = sim::FindHandleAs<TunSession>(session);
  if (!s || flow == nullptr) return ERROR_INVALID_HANDLE;
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so further rounds of the loop wait only for the time left.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (s->ended.load()) return ERROR_HANDLE_EOF;
    int wait = -1;
    if (timeout_ms != INFINITE) {
      // Rounded up, so 0.4 ms left waits 1 ms and not 0, which would report the timeout early.
      // Past the deadline the wait is 0, a single look; INFINITE keeps the -1.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int err = sim::HostWait(s->channel.get(), s->wake.get(), false, wait);
    // Tested again after the wait: if the session ended while a flow arrived, the end wins.
    if (err == ECANCELED || s->ended.load()) return ERROR_HANDLE_EOF;
    if (err == ETIMEDOUT) return ERROR_NO_MORE_ITEMS;
    if (err != 0) return ERROR_GEN_FAILURE;
    sim::FlowHeader header;
    sim::UniqueFd fd;
    err = sim::HostReceiveFlow(s->channel.get(), &header, &fd);
    if (err == EAGAIN || err == EPROTO) continue;  // taken by another reader, or no flow
    if (err != 0) return ERROR_GEN_FAILURE;
    // UDP becomes a datagram socket, any other protocol a stream.
    const int type = header.protocol == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    auto sock = std::make_shared<sim::SimSocket>(type, header.protocol);
    flow->Protocol = header.protocol;
    flow->Source = Ipv4SocketAddress(header.source, header.source_port);
    flow->Destination = Ipv4SocketAddress(header.destination, header.destination_port);
    // The received descriptor moves into the new socket as its host peer. On failure the protocol
    // and addresses are already filled in but Socket is not, so callers may use `flow` only after
    // a 0.
    if (sock->Connect(sim::SimSocket::Peer::kHost, std::move(fd), "flow") != 0) {
      return ERROR_GEN_FAILURE;
    }
    // The SOCKET is the handle's own value, and the caller now owns it.
    flow->Socket = reinterpret_cast<SOCKET>(sim::AddHandle(std::move(sock)));
    return 0;
  }
}

}  // namespace vx::win
