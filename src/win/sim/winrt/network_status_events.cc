#include "win/sim/winrt/network_status_events.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/process_state.h"
#include "win/sim/core/session.h"
#include "win/sim/network/machine_watch.h"
#include "win/sim/network/network_changes.h"
#include "win/sim/network/network_state.h"
#include "win/sim/winrt/connection_profiles.h"
#include "win/sim/winrt/tethering_state.h"
#include "win/sim/winrt/winrt_state.h"

namespace vx::win::sim {
namespace {

// Profiles appear on the clock, not on a write: the status is looked at
// this often even when no file changed.
constexpr std::chrono::milliseconds kRecheck{50};

// What the network status consists of; an event is a change of it.
std::string StatusNow() {
  Session s = OpenSession();
  if (s.error()) return {};
  std::string out = std::to_string(LastNetworkChange(s.machine()));
  ProfilesNow profiles;
  if (ReadConnectionProfiles(s.machine(), &profiles)) {
    std::vector<std::string> ids;
    for (const ProfileFacts& p : profiles.listed) {
      ids.push_back(p.adapter ? GuidText(p.adapter->guid) : "-");
    }
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) out += "|" + id;
    if (profiles.internet && profiles.internet->adapter) {
      out += "|internet=" + GuidText(profiles.internet->adapter->guid);
    }
  }
  TetheringState t;
  if (LoadTethering(s.machine(), &t).empty()) {
    out += "|hotspot=" + std::to_string(t.OperationalStateNow());
  }
  return out;
}

class Registration {
 public:
  Registration(INetworkStatusChangedEventHandler* handler, std::string dir)
      : handler_(handler), watch_(std::move(dir)) {}

  bool ready() const { return watch_.ready(); }

  static void Start(const std::shared_ptr<Registration>& self, std::string baseline) {
    self->last_ = std::move(baseline);
    self->watch_.Start([self] { self->Step(); }, kRecheck);
  }

  // Ends the thread (waiting for an Invoke under way unless this is its
  // thread), then gives the delegate's reference back.
  void Cancel() {
    watch_.Cancel();
    if (INetworkStatusChangedEventHandler* h = handler_.exchange(nullptr)) h->Release();
  }

 private:
  // On the watch's thread alone.
  void Step() {
    std::string now = StatusNow();
    if (now.empty() || now == last_) return;
    last_ = std::move(now);
    if (watch_.cancelled()) return;
    if (INetworkStatusChangedEventHandler* h = handler_.load()) (void)h->Invoke(nullptr);
  }

  std::atomic<INetworkStatusChangedEventHandler*> handler_;
  MachineWatch watch_;
  std::string last_;  // the thread's alone once started
};

struct Registrations {
  std::mutex mu;
  std::map<std::int64_t, std::shared_ptr<Registration>> live;
  std::int64_t next = 0;
};

Registrations& Table() {
  static Registrations* table = new Registrations;  // outlives every thread
  return *table;
}

}  // namespace

HRESULT AddNetworkStatusChanged(INetworkStatusChangedEventHandler* handler,
                                EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  std::string dir;
  bool empty_token = false;
  {
    Session s = OpenSession();
    if (s.error()) return E_FAIL;
    dir = s.machine().dir;
    WinrtState state;
    if (!LoadWinrt(s.machine(), &state).empty()) return E_FAIL;
    if (state.empty_status_tokens > 0) {
      --state.empty_status_tokens;
      empty_token = true;
      if (!StoreWinrt(s.machine(), state).empty()) return E_FAIL;
    }
  }
  // Windows calls the delegate from its own threads: it must be agile.
  void* agile = nullptr;
  if (handler->QueryInterface(IID_IAgileObject, &agile) < 0 || agile == nullptr) {
    return E_INVALIDARG;
  }
  static_cast<IUnknown*>(agile)->Release();
  void* typed = nullptr;
  HRESULT hr = handler->QueryInterface(IID_INetworkStatusChangedEventHandler, &typed);
  if (hr < 0 || typed == nullptr) return hr < 0 ? hr : E_NOINTERFACE;
  auto r = std::make_shared<Registration>(static_cast<INetworkStatusChangedEventHandler*>(typed),
                                          std::move(dir));
  if (!r->ready()) {
    r->Cancel();
    return E_OUTOFMEMORY;
  }
  Registrations& table = Table();
  std::lock_guard lock(table.mu);
  std::int64_t id = ++table.next;
  // A token 0 registration still delivers: only its removal is lost.
  token->value = empty_token ? 0 : id;
  table.live.emplace(empty_token ? -id : id, r);
  Registration::Start(r, StatusNow());
  return S_OK;
}

HRESULT RemoveNetworkStatusChanged(EventRegistrationToken token) {
  std::shared_ptr<Registration> r;
  {
    Registrations& table = Table();
    std::lock_guard lock(table.mu);
    auto it = table.live.find(token.value);
    if (token.value <= 0 || it == table.live.end()) return E_INVALIDARG;
    r = std::move(it->second);
    table.live.erase(it);
  }
  r->Cancel();
  return S_OK;
}

int LiveNetworkStatusRegistrations() {
  Registrations& table = Table();
  std::lock_guard lock(table.mu);
  return static_cast<int>(table.live.size());
}

void ForgetNetworkStatusRegistrations() {
  std::map<std::int64_t, std::shared_ptr<Registration>> doomed;
  {
    Registrations& table = Table();
    std::lock_guard lock(table.mu);
    doomed.swap(table.live);
  }
  for (auto& [token, r] : doomed) r->Cancel();
}

// A test machine's end ends this process's registrations, before the
// process lock: an Invoke under way may be waiting for it.
const ForgetsProcessState kForgetRegistrations(&ForgetNetworkStatusRegistrations,
                                               ForgetsProcessState::Lock::kNotYet);

}  // namespace vx::win::sim
