// Change notifications: each registration has a thread of the machine's
// own that follows the machine's change log (network_changes.h) and calls
// its callback once per matching record, in order. A change made by any
// process wakes it (machine_watch.h).
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/process_state.h"
#include "win/sim/core/session.h"
#include "win/sim/network/machine_watch.h"
#include "win/sim/network/network_changes.h"
#include "win/sim/network/network_notify.h"
#include "win/sim/network/network_rows.h"
#include "win/sim/network/network_testing.h"

namespace vx::win::sim {
namespace {

// A wake-up now and then even without an event, so that nothing can
// leave a registration asleep for good.
constexpr std::chrono::milliseconds kRecheck{250};

class Registration {
 public:
  Registration(NetworkChangeKind kind, ADDRESS_FAMILY family, PIPFORWARD_CHANGE_CALLBACK route,
               PIPINTERFACE_CHANGE_CALLBACK interface, void* context, bool initial, std::string dir,
               std::uint64_t after)
      : kind_(kind),
        family_(family),
        route_callback_(route),
        interface_callback_(interface),
        context_(context),
        initial_(initial),
        watch_(dir),
        reader_(std::move(dir), after) {}

  bool ready() const { return watch_.ready(); }

  static void Start(const std::shared_ptr<Registration>& self) {
    self->watch_.Start([self] { self->Step(); }, kRecheck);
  }

  // Ends the registration: waits for the thread, unless this is the thread
  // (a callback cancelling its own registration), which then ends by itself.
  void Cancel() { watch_.Cancel(); }

 private:
  bool Wants(const NetworkChange& c) const {
    return c.kind == kind_ && (family_ == AF_UNSPEC || c.family == family_);
  }

  void Deliver(const NetworkChange* c, MIB_NOTIFICATION_TYPE type) {
    if (kind_ == NetworkChangeKind::kRoute) {
      MIB_IPFORWARD_ROW2 row;
      if (c != nullptr) {
        row.InterfaceLuid = c->luid;
        row.InterfaceIndex = c->index;
        row.DestinationPrefix = c->destination;
        row.NextHop = c->next_hop;
      }
      route_callback_(context_, c != nullptr ? &row : nullptr, type);
    } else {
      MIB_IPINTERFACE_ROW row;
      if (c != nullptr) {
        row.Family = c->family;
        row.InterfaceLuid = c->luid;
        row.InterfaceIndex = c->index;
      }
      interface_callback_(context_, c != nullptr ? &row : nullptr, type);
    }
  }

  // On the watch's thread alone.
  void Step() {
    if (std::exchange(initial_, false)) Deliver(nullptr, MibInitialNotification);
    for (const NetworkChange& c : reader_.ReadNew()) {
      if (watch_.cancelled()) return;
      if (Wants(c)) Deliver(&c, c.type);
    }
  }

  const NetworkChangeKind kind_;
  const ADDRESS_FAMILY family_;
  const PIPFORWARD_CHANGE_CALLBACK route_callback_;
  const PIPINTERFACE_CHANGE_CALLBACK interface_callback_;
  void* const context_;
  bool initial_;  // the thread's alone
  MachineWatch watch_;
  NetworkChangeReader reader_;  // the thread's alone
};

struct Registrations {
  std::mutex mu;
  std::map<HANDLE, std::shared_ptr<Registration>> live;
  std::uintptr_t next = 0;
};

Registrations& Table() {
  static Registrations* table = new Registrations;  // outlives every thread
  return *table;
}

DWORD Register(std::string_view function, NetworkChangeKind kind, ADDRESS_FAMILY family,
               PIPFORWARD_CHANGE_CALLBACK route, PIPINTERFACE_CHANGE_CALLBACK interface,
               void* context, BOOLEAN initial, HANDLE* handle) {
  Session call = BeginCall(function, FamilyName(family));
  if (call.error()) return call.error();
  if ((family != AF_UNSPEC && !KnownFamily(family)) || (route == nullptr && interface == nullptr) ||
      handle == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  auto r = std::make_shared<Registration>(kind, family, route, interface, context, initial != 0,
                                          call.machine().dir, LastNetworkChange(call.machine()));
  if (!r->ready()) return ERROR_NOT_ENOUGH_MEMORY;
  Registrations& table = Table();
  std::lock_guard lock(table.mu);
  // Apart from kernel handles (multiples of 4): CloseHandle refuses these.
  *handle = reinterpret_cast<HANDLE>(++table.next * 4 + 2);
  table.live.emplace(*handle, r);
  Registration::Start(r);
  return 0;
}

}  // namespace

int LiveChangeNotifications() {
  Registrations& table = Table();
  std::lock_guard lock(table.mu);
  return static_cast<int>(table.live.size());
}

void ForgetChangeNotifications() {
  std::map<HANDLE, std::shared_ptr<Registration>> doomed;
  {
    Registrations& table = Table();
    std::lock_guard lock(table.mu);
    doomed.swap(table.live);
  }
  for (auto& [handle, r] : doomed) r->Cancel();
}

// Before the process mutex: a callback under way may be waiting for it.
const ForgetsProcessState kForgetNotifications(&ForgetChangeNotifications,
                                               ForgetsProcessState::Lock::kNotYet);

}  // namespace vx::win::sim

namespace vx::win {

DWORD NotifyRouteChange2(ADDRESS_FAMILY family, PIPFORWARD_CHANGE_CALLBACK callback,
                         void* caller_context, BOOLEAN initial_notification,
                         HANDLE* notification_handle) {
  if (callback == nullptr) return ERROR_INVALID_PARAMETER;
  return sim::Register("NotifyRouteChange2", sim::NetworkChangeKind::kRoute, family, callback,
                       nullptr, caller_context, initial_notification, notification_handle);
}

DWORD NotifyIpInterfaceChange(ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback,
                              void* caller_context, BOOLEAN initial_notification,
                              HANDLE* notification_handle) {
  if (callback == nullptr) return ERROR_INVALID_PARAMETER;
  return sim::Register("NotifyIpInterfaceChange", sim::NetworkChangeKind::kInterface, family,
                       nullptr, callback, caller_context, initial_notification,
                       notification_handle);
}

DWORD CancelMibChangeNotify2(HANDLE notification_handle) {
  {
    sim::Session call = sim::BeginCall("CancelMibChangeNotify2", "");
    if (call.error()) return call.error();
  }
  // The machine lock is not held while waiting: the callback being waited
  // for may be making a call of its own.
  std::shared_ptr<sim::Registration> r;
  {
    sim::Registrations& table = sim::Table();
    std::lock_guard lock(table.mu);
    auto it = table.live.find(notification_handle);
    if (it == table.live.end()) return ERROR_INVALID_HANDLE;
    r = std::move(it->second);
    table.live.erase(it);
  }
  r->Cancel();
  return 0;
}

}  // namespace vx::win
