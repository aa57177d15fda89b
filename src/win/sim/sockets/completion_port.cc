// Completion ports. A port is a host watch set (the sockets registered with
// it, and an event that wakes it for what was posted) and a queue of posted
// entries. A registration holds its socket's object: the descriptor stays
// the one watched until the registration goes, even after closesocket.
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "win/errors.h"
#include "win/ioapiset.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/sockets/host_socket.h"
#include "win/sim/sockets/socket_object.h"
#include "win/sim/sockets/wsa_errno.h"
#include "win/wait.h"
#include "win/winsock.h"

namespace vx::win {
namespace {

using sim::SimSocket;

// The one trigger combination an enable may ask for; Apply refuses others with
// ERROR_INVALID_PARAMETER.
constexpr std::uint8_t kCarriedTrigger = SOCK_NOTIFY_TRIGGER_PERSISTENT | SOCK_NOTIFY_TRIGGER_LEVEL;

// Process holds mu_ for its whole run, the wait included, so a second Process on the same port
// queues behind it. Post takes only posted_mu_, which is why another thread can still post and
// wake a blocked wait. Where both locks are held, mu_ is taken first.
class CompletionPort : public sim::KernelObject {
 public:
  // Its address is the tag the watch set hands back with an event, so it must not move while its
  // socket is watched.
  struct Registration {
    SOCKET handle = INVALID_SOCKET;
    std::shared_ptr<SimSocket> socket;
    void* key = nullptr;
    std::uint16_t filter = 0;
    // Whether the descriptor is in the watch set. A disabled registration keeps its socket, key
    // and filter but gives no events.
    bool enabled = false;
  };

  // Must succeed before the port is used. The posted event is watched for reading with a null tag,
  // which is how Process tells it from a socket.
  DWORD Open() {
    if (int err = sim::HostMakeWatch(&watch_)) return sim::WsaFromErrno(err);
    if (int err = sim::HostMakeWakeEvent(&posted_event_)) return sim::WsaFromErrno(err);
    if (int err = sim::HostWatch(watch_.get(), posted_event_.get(), true, false, nullptr)) {
      return sim::WsaFromErrno(err);
    }
    return 0;
  }

  void Post(const OVERLAPPED_ENTRY& e) {
    std::lock_guard lock(posted_mu_);
    posted_.push_back(e);
    // Signalled under the same lock as the push. Otherwise TakePosted could clear the signal just
    // after a new entry went in, and a waiter would sleep on a non-empty queue.
    sim::HostSignal(posted_event_.get());
  }

  DWORD Process(std::span<SOCK_NOTIFY_REGISTRATION> registrations, DWORD timeout_ms,
                std::span<OVERLAPPED_ENTRY> entries, UINT* received) {
    std::lock_guard lock(mu_);
    // Each registration carries its own result; a refused one stops neither the others nor the
    // call.
    for (SOCK_NOTIFY_REGISTRATION& r : registrations) r.registrationResult = Apply(r);
    // Without room for entries the call only changes registrations and never waits.
    if (entries.empty()) return 0;
    // Entries already queued, including the removal notices Apply has just posted, are returned at
    // once without a look at the sockets.
    std::size_t n = TakePosted(entries);
    if (n == 0) {
      const int wait = timeout_ms == INFINITE ? -1 : static_cast<int>(timeout_ms);
      std::size_t ready = 0;
      // No more events are asked for than there are entries, and an event fills one entry at most,
      // so entries[n] stays in range in the loop below.
      events_.resize(entries.size());
      if (int err = sim::HostWatchWait(watch_.get(), events_, wait, &ready)) {
        return sim::WsaFromErrno(err);
      }
      // The posted event's readiness (no tag) only wakes the wait: what
      // was posted is taken after the sockets, with what they posted.
      for (std::size_t i = 0; i < ready; ++i) {
        if (events_[i].tag != nullptr) n += Report(events_[i], &entries[n]);
      }
      // Posted entries take the room the sockets left. With four entries, two ready sockets and
      // three posted, two posted ones are returned and the third stays queued with the event still
      // signalled.
      n += TakePosted(entries.subspan(n));
    }
    *received = static_cast<UINT>(n);
    return n > 0 ? 0 : WAIT_TIMEOUT;
  }

 private:
  DWORD Apply(const SOCK_NOTIFY_REGISTRATION& r) {
    auto it = registered_.find(r.socket);
    switch (r.operation) {
      case SOCK_NOTIFY_OP_ENABLE: {
        if (r.triggerFlags != kCarriedTrigger) return ERROR_INVALID_PARAMETER;
        auto sock = sim::FindHandleAs<SimSocket>(reinterpret_cast<HANDLE>(r.socket));
        if (!sock || sock->closed()) return WSAENOTSOCK;
        // Only sockets with a host descriptor of their own can be watched; one that works through
        // a datagram endpoint is refused.
        if (sock->endpoint() || sock->fd() < 0) return WSAEOPNOTSUPP;
        // The map is keyed by handle value, so the objects are compared to notice reuse. The old
        // registration is dropped here without the removal entry that Remove would post.
        if (it != registered_.end() && it->second->socket != sock) {
          // The handle was closed and taken again by a new socket.
          (void)sim::HostUnwatch(watch_.get(), it->second->socket->fd());
          registered_.erase(it);
          it = registered_.end();
        }
        if (it == registered_.end()) {
          it = registered_.emplace(r.socket, std::make_unique<Registration>()).first;
          it->second->handle = r.socket;
          it->second->socket = std::move(sock);
        }
        Registration& reg = *it->second;
        // Enabling a socket that is already registered replaces its key and filter, and turns it
        // back on if it was disabled.
        reg.key = r.completionKey;
        reg.filter = r.eventFilter;
        reg.enabled = true;
        if (int err = sim::HostWatch(watch_.get(), reg.socket->fd(),
                                     (reg.filter & SOCK_NOTIFY_REGISTER_EVENT_IN) != 0,
                                     (reg.filter & SOCK_NOTIFY_REGISTER_EVENT_OUT) != 0, &reg)) {
          registered_.erase(it);
          return sim::WsaFromErrno(err);
        }
        return 0;
      }
      case SOCK_NOTIFY_OP_DISABLE:
        if (it == registered_.end()) return ERROR_NOT_FOUND;
        // Disabling twice is harmless: the second time there is nothing to unwatch and the call
        // still succeeds.
        if (it->second->enabled) (void)sim::HostUnwatch(watch_.get(), it->second->socket->fd());
        it->second->enabled = false;
        return 0;
      case SOCK_NOTIFY_OP_REMOVE:
        if (it == registered_.end()) return ERROR_NOT_FOUND;
        Remove(it);
        return 0;
      default:
        return ERROR_INVALID_PARAMETER;
    }
  }

  // The order matters: the watch set lets go of the tag before the registration is destroyed, and
  // the key is read for the notice before the erase. The iterator must be valid, and references to
  // the registration dangle afterwards.
  void Remove(std::unordered_map<SOCKET, std::unique_ptr<Registration>>::iterator it) {
    Registration& reg = *it->second;
    if (reg.enabled) (void)sim::HostUnwatch(watch_.get(), reg.socket->fd());
    Post({.lpCompletionKey = reinterpret_cast<ULONG_PTR>(reg.key),
          .dwNumberOfBytesTransferred = SOCK_NOTIFY_EVENT_REMOVE});
    registered_.erase(it);
  }

  // One entry for a watched socket's readiness (0 when it gives none).
  std::size_t Report(const sim::HostWatchEvent& e, OVERLAPPED_ENTRY* out) {
    auto* reg = static_cast<Registration*>(e.tag);
    // Checked before the readiness bits, so a closed socket yields its removal notice and not a
    // last IN or OUT. After Remove, reg must not be touched.
    if (reg->socket->closed()) {
      // Closed while registered: the registration goes, and says so once
      // (an entry posted, taken after the sockets').
      Remove(registered_.find(reg->handle));
      return 0;
    }
    // Readable and writable count only if the filter asks for them, while hang-up and error are
    // reported whatever it says. A socket both readable and writable under an IN filter gives IN
    // alone.
    DWORD events = (e.readable ? reg->filter & SOCK_NOTIFY_EVENT_IN : 0) |
                   (e.writable ? reg->filter & SOCK_NOTIFY_EVENT_OUT : 0) |
                   (e.hung_up ? SOCK_NOTIFY_EVENT_HANGUP : 0) |
                   (e.failed ? SOCK_NOTIFY_EVENT_ERR : 0);
    if (events == 0) return 0;
    *out = {.lpCompletionKey = reinterpret_cast<ULONG_PTR>(reg->key),
            .dwNumberOfBytesTransferred = events};
    return 1;
  }

  std::size_t TakePosted(std::span<OVERLAPPED_ENTRY> out) {
    std::lock_guard lock(posted_mu_);
    std::size_t n = 0;
    while (n < out.size() && !posted_.empty()) {
      out[n++] = posted_.front();
      posted_.pop_front();
    }
    // Cleared only when the queue is empty, so entries that did not fit keep the event signalled.
    if (posted_.empty()) sim::HostClearSignal(posted_event_.get());
    return n;
  }

  std::mutex mu_;  // registrations and waits, one call at a time
  sim::UniqueFd watch_;
  std::unordered_map<SOCKET, std::unique_ptr<Registration>> registered_;
  // Scratch space for Process, guarded by mu_ and kept between calls to reuse its storage.
  std::vector<sim::HostWatchEvent> events_;
  std::mutex posted_mu_;
  sim::UniqueFd posted_event_;  // signalled while entries are queued
  std::deque<OVERLAPPED_ENTRY> posted_;
};

std::shared_ptr<CompletionPort> FindPort(HANDLE h) { return sim::FindHandleAs<CompletionPort>(h); }

}  // namespace

WinResult<HANDLE> CreateIoCompletionPort(HANDLE file, HANDLE existing, ULONG_PTR, DWORD) {
  sim::Session call = sim::BeginCall("CreateIoCompletionPort", "");
  if (call.error()) return {nullptr, call.error()};
  // Only making a new port is supported; tying a file to one is refused.
  if (file != INVALID_HANDLE_VALUE || existing != nullptr)
    return {nullptr, ERROR_INVALID_PARAMETER};
  auto port = std::make_shared<CompletionPort>();
  // Opened before it gets a handle, so a port that failed to open is never reachable.
  if (DWORD err = port->Open()) return {nullptr, err};
  return {sim::AddHandle(std::move(port)), 0};
}

DWORD PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, void* overlapped) {
  auto p = FindPort(port);
  if (!p) return ERROR_INVALID_HANDLE;
  p->Post(
      {.lpCompletionKey = key, .lpOverlapped = overlapped, .dwNumberOfBytesTransferred = bytes});
  return 0;
}

DWORD ProcessSocketNotifications(HANDLE port, std::span<SOCK_NOTIFY_REGISTRATION> registrations,
                                 DWORD timeout_ms, std::span<OVERLAPPED_ENTRY> entries,
                                 UINT* received) {
  // Zeroed first, so every failing return leaves a count of none.
  if (received != nullptr) *received = 0;
  auto p = FindPort(port);
  if (!p) return ERROR_INVALID_HANDLE;
  // A null count is accepted only when no entries can come back; Process then writes to a local in
  // its place.
  if (received == nullptr && !entries.empty()) return ERROR_INVALID_PARAMETER;
  UINT none = 0;
  return p->Process(registrations, timeout_ms, entries, received != nullptr ? received : &none);
}

}  // namespace vx::win
