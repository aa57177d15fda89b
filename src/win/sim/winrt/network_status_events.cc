#include "win/sim/winrt/network_status_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/process_state.h"
#include "win/sim/core/session.h"
#include "win/sim/core/unique_fd.h"
#include "win/sim/network/network_changes.h"
#include "win/sim/network/network_state.h"
#include "win/sim/winrt/connection_profiles.h"
#include "win/sim/winrt/tethering_state.h"
#include "win/sim/winrt/winrt_state.h"

namespace vx::win::sim {
namespace {

// Profiles appear on the clock, not on a write: the status is looked at
// this often even when no file changed.
constexpr int kRecheckMs = 50;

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
      : handler_(handler), dir_(std::move(dir)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool ready() const { return stop_.valid(); }

  static void Start(const std::shared_ptr<Registration>& self, std::string baseline) {
    self->worker_ = std::thread([self, b = std::move(baseline)] { self->Run(b); });
  }

  // Ends the thread (waiting for an Invoke under way unless this is its
  // thread), then gives the delegate's reference back.
  void Cancel() {
    cancelled_.store(true);
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
      } else {
        worker_.join();
      }
    }
    if (INetworkStatusChangedEventHandler* h = handler_.exchange(nullptr)) h->Release();
  }

 private:
  void Run(std::string last) {
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.valid()) {
      (void)::inotify_add_watch(watch.get(), dir_.c_str(),
                                IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    }
    while (!cancelled_.load()) {
      std::string now = StatusNow();
      if (!now.empty() && now != last) {
        last = std::move(now);
        if (cancelled_.load()) return;
        if (INetworkStatusChangedEventHandler* h = handler_.load()) (void)h->Invoke(nullptr);
      }
      pollfd fds[2] = {{.fd = stop_.get(), .events = POLLIN, .revents = 0},
                       {.fd = watch.get(), .events = POLLIN, .revents = 0}};
      if (::poll(fds, watch.valid() ? 2 : 1, kRecheckMs) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      char events[4096];
      while (watch.valid() && ::read(watch.get(), events, sizeof events) > 0) {
      }
    }
  }

  std::atomic<INetworkStatusChangedEventHandler*> handler_;
  const std::string dir_;
  UniqueFd stop_;
  std::atomic<bool> cancelled_{false};
  std::thread worker_;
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
