/*
 * Registers a delegate for Windows' network status event and turns each call into a new generation
 * number in the subscription's queue. The delegate carries only an id; a process-wide registry
 * maps it to the state shared with the subscription, so removing the entry cuts off late events.
 * Subscribing enters the id first and then registers on an apartment thread; closing unregisters
 * first and then drops the id. The subscription owns the delegate until a failure leaves it
 * possibly in Windows' hands, when ownership moves to a list that is never freed.
 */
#include "modernhotspot/winrt/network_status.h"

#include <map>
#include <vector>

#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/activation.h"
#include "modernhotspot/winrt/mta_runner.h"

namespace vx::modernhotspot::winrt {

namespace {

using Shared = NetworkStatusSubscriptionImpl::Shared;

// `mu` guards `live`; `next_id` is atomic and is advanced without the lock.
struct Registry {
  std::mutex mu;
  std::map<std::uint64_t, std::shared_ptr<Shared>> live;
  std::atomic<std::uint64_t> next_id{0};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // Windows' threads may outlive statics
  return *registry;
}

// Returns a shared reference, so the state outlives the lock even if Forget erases the entry while
// an event is being delivered.
std::shared_ptr<Shared> Lookup(std::uint64_t id) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.live.find(id);
  return it == r.live.end() ? nullptr : it->second;
}

void Forget(std::uint64_t id) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.live.erase(id);
}

// Handlers Windows may still call, kept (and reachable) for the life of
// the process.
void KeepForProcess(std::unique_ptr<NetworkStatusHandler> handler) {
  // Both objects are allocated and never deleted, so the kept handlers are not destroyed with the
  // statics at exit.
  static std::mutex* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<NetworkStatusHandler>>;
  std::lock_guard lock(*mu);
  kept->push_back(std::move(handler));
}

constexpr char kNetworkInformation[] = "Windows.Networking.Connectivity.NetworkInformation";

}  // namespace

win::HRESULT NetworkStatusQueryInterface(NetworkStatusHandler* object, const win::IID* iid,
                                         void** out) {
  if (object == nullptr || iid == nullptr || out == nullptr) return win::E_POINTER;
  // IAgileObject marks the delegate as callable from any apartment, so it is not bound to the
  // short-lived thread that registers it. The reference is counted before returning, as COM
  // requires.
  if (*iid == win::IID_IUnknown || *iid == win::IID_IAgileObject ||
      *iid == win::IID_INetworkStatusChangedEventHandler) {
    *out = static_cast<win::INetworkStatusChangedEventHandler*>(object);
    NetworkStatusAddRef(object);
    return win::S_OK;
  }
  *out = nullptr;
  return win::E_NOINTERFACE;
}

std::uintptr_t NetworkStatusAddRef(NetworkStatusHandler* object) {
  if (object == nullptr) return 0;
  // fetch_add gives the old count, hence the + 1.
  return static_cast<std::uintptr_t>(object->refs_.fetch_add(1) + 1);
}

std::uintptr_t NetworkStatusRelease(NetworkStatusHandler* object) {
  if (object == nullptr) return 0;
  std::int32_t now = object->refs_.load();
  while (true) {
    // The count stops at 0: a surplus release at 0 writes 0 again. A failed exchange reloads
    // `now`, so `next` is worked out afresh on each turn. Reaching 0 frees nothing, since the
    // memory belongs to the unique_ptr holding the handler.
    std::int32_t next = now > 0 ? now - 1 : 0;
    if (object->refs_.compare_exchange_weak(now, next)) return static_cast<std::uintptr_t>(next);
  }
}

win::HRESULT NetworkStatusInvoke(NetworkStatusHandler* object, win::IInspectable*) {
  if (object == nullptr) return win::E_POINTER;
  std::shared_ptr<Shared> shared = Lookup(object->id());
  // An event for a forgotten id still succeeds; there is simply nobody left to tell.
  if (!shared) return win::S_OK;
  // The queue keeps only the newest generation, so a put never waits.
  shared->changes.Offer(shared->generation.fetch_add(1) + 1);
  return win::S_OK;
}

win::HRESULT NetworkStatusHandler::QueryInterface(const win::IID& iid, void** out) {
  return NetworkStatusQueryInterface(this, &iid, out);
}
win::ULONG NetworkStatusHandler::AddRef() {
  return static_cast<win::ULONG>(NetworkStatusAddRef(this));
}
win::ULONG NetworkStatusHandler::Release() {
  return static_cast<win::ULONG>(NetworkStatusRelease(this));
}
win::HRESULT NetworkStatusHandler::Invoke(win::IInspectable* sender) {
  return NetworkStatusInvoke(this, sender);
}

Result<std::unique_ptr<NetworkStatusSubscription>> SubscribeNetworkStatusNative(
    const Context& ctx, const Timing& timing) {
  if (Error err = ctx.Err()) return err;
  std::unique_ptr<NetworkStatusSubscriptionImpl> sub(new NetworkStatusSubscriptionImpl());
  sub->timing_ = timing;
  sub->shared_ = std::make_shared<Shared>();
  // Ids start at 1, so the 0 of a fresh subscription never matches an entry.
  const std::uint64_t id = TheRegistry().next_id.fetch_add(1) + 1;
  sub->id_ = id;
  sub->handler_ = std::make_unique<NetworkStatusHandler>(id);
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    // Entered before the registration, because Windows may call the delegate before the add call
    // has even returned.
    r.live.emplace(id, sub->shared_);
  }
  // The worker may outlive this call (past its grace): it holds the
  // handler by a pointer that stays valid, since a handler Windows may
  // hold is never freed before its registration is settled.
  NetworkStatusHandler* handler = sub->handler_.get();
  MtaResult<std::int64_t> added = RunMTA<std::int64_t>(
      ctx,
      [handler](const Context& c) {
        MtaResult<std::int64_t> r;
        auto statics = ActivationFactory<win::INetworkInformationStatics>(
            c, kNetworkInformation, win::IID_INetworkInformationStatics);
        if (!statics.ok()) {
          r.err = statics.error();
          return r;
        }
        win::EventRegistrationToken token;
        r.err = ErrorForHR("NetworkInformation.add_NetworkStatusChanged",
                           (*statics)->add_NetworkStatusChanged(handler, &token));
        // Without a token the registration cannot be removed later, so it counts as a failure. The
        // -1 tells the caller that Windows has the delegate, unlike an add that failed, which
        // leaves the value 0.
        if (!r.err && token.value == 0) {
          r.err = MakeError("NetworkInformation.add_NetworkStatusChanged returned empty token");
          r.value = -1;  // registered all the same
        } else {
          r.value = token.value;
        }
        return r;
      },
      timing.runner_grace);
  if (added.err) {
    Forget(id);
    // Windows may hold the delegate when the registration went through
    // without a token, or when the worker was left behind: it stays.
    if (added.value != 0 || ctx.Done()) KeepForProcess(std::move(sub->handler_));
    sub->close_err_ = {};
    // Spends the once flag. Otherwise the destructor, finding a handler still owned, would run
    // Close and try to remove a registration that has no token.
    std::call_once(sub->close_once_, [] {});
    return added.err;
  }
  sub->token_ = added.value;
  return std::unique_ptr<NetworkStatusSubscription>(std::move(sub));
}

Error NetworkStatusSubscriptionImpl::Close() {
  // Concurrent callers wait here until the first one finishes; they and later callers then get its
  // stored error.
  std::call_once(close_once_, [this] {
    // Built on the background context, so the removal gets its own time even when the subscriber's
    // context has long ended.
    auto [ctx, cancel] = WithTimeout(Context::Background(), timing_.subscription_close_deadline);
    const win::EventRegistrationToken token{token_};
    MtaResult<void> removed = RunMTA<void>(
        ctx,
        [token](const Context& c) {
          MtaResult<void> r;
          auto statics = ActivationFactory<win::INetworkInformationStatics>(
              c, kNetworkInformation, win::IID_INetworkInformationStatics);
          if (!statics.ok()) {
            r.err = statics.error();
            return r;
          }
          r.err = ErrorForHR("NetworkInformation.remove_NetworkStatusChanged",
                             (*statics)->remove_NetworkStatusChanged(token));
          return r;
        },
        timing_.runner_grace);
    close_err_ = removed.err;
    Forget(id_);
    // Windows may still hold a delegate it was not rid of.
    if (close_err_) KeepForProcess(std::move(handler_));
  });
  return close_err_;
}

NetworkStatusSubscriptionImpl::~NetworkStatusSubscriptionImpl() {
  // A null handler was left to Windows and needs no closing. After an earlier Close the handler
  // may still be here, and the call returns at once; otherwise destruction waits for the removal.
  if (handler_) (void)Close();
}

}  // namespace vx::modernhotspot::winrt
