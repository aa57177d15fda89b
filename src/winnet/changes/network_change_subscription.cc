#include "winnet/changes/network_change_subscription.h"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "win/iphlpapi.h"

namespace vx::winnet {
namespace {

class NativeNetworkChangeSubscription;

// Through this the shared callback finds its subscription by number; a
// closed one is gone from it, so a late notification finds nothing.
// Callbacks hold it shared for their few steps, so once Close has taken it
// whole no callback still touches the subscription.
struct SubscriptionRegistry {
  std::shared_mutex mu;
  std::map<std::uint64_t, NativeNetworkChangeSubscription*> live;
};

SubscriptionRegistry& Registry() {
  static SubscriptionRegistry* registry = new SubscriptionRegistry;  // outlives every callback
  return *registry;
}

std::atomic<std::uint64_t> subscription_counter{0};

class NativeNetworkChangeSubscription final : public NetworkChangeSubscription {
 public:
  explicit NativeNetworkChangeSubscription(std::uint64_t id)
      : id_(id), context_id_(std::make_unique<std::uint64_t>(id)) {}
  ~NativeNetworkChangeSubscription() override { (void)Close(); }

  NetworkChangeQueue Changes() override { return NetworkChangeQueue(changes_); }
  std::uint64_t Generation() const override { return generation_.load(); }

  Error Close() override {
    std::call_once(close_once_, [this] {
      Error route_err;
      Error interface_err;
      if (route_handle_ != nullptr) {
        if (win::DWORD err = win::CancelMibChangeNotify2(route_handle_)) {
          route_err = Win32Error(err);
        }
      }
      if (interface_handle_ != nullptr) {
        if (win::DWORD err = win::CancelMibChangeNotify2(interface_handle_)) {
          interface_err = Win32Error(err);
        }
      }
      Forget();
      close_err_ = route_err ? route_err : interface_err;
    });
    return close_err_;
  }

  // Enters the registry and registers both; Windows' error, with nothing
  // left registered, when either registration fails.
  win::DWORD Open() {
    {
      SubscriptionRegistry& registry = Registry();
      std::unique_lock lock(registry.mu);
      registry.live.emplace(id_, this);
    }
    if (win::DWORD err = win::NotifyRouteChange2(win::AF_UNSPEC, &OnRouteChange, context_id_.get(),
                                                 0, &route_handle_)) {
      route_handle_ = nullptr;
      Abandon();
      return err;
    }
    if (win::DWORD err = win::NotifyIpInterfaceChange(win::AF_UNSPEC, &OnInterfaceChange,
                                                      context_id_.get(), 0, &interface_handle_)) {
      interface_handle_ = nullptr;
      (void)win::CancelMibChangeNotify2(route_handle_);
      route_handle_ = nullptr;
      Abandon();
      return err;
    }
    return 0;
  }

 private:
  static void OnRouteChange(void* context, win::MIB_IPFORWARD_ROW2*, win::MIB_NOTIFICATION_TYPE) {
    Notify(context);
  }
  static void OnInterfaceChange(void* context, win::MIB_IPINTERFACE_ROW*,
                                win::MIB_NOTIFICATION_TYPE) {
    Notify(context);
  }

  // Runs on Windows' notification threads: one lookup, one atomic add and
  // a put that replaces an unread older value, nothing that waits.
  static void Notify(void* context) {
    if (context == nullptr) return;
    std::uint64_t id = *static_cast<const std::uint64_t*>(context);
    SubscriptionRegistry& registry = Registry();
    std::shared_lock lock(registry.mu);
    auto it = registry.live.find(id);
    if (it == registry.live.end()) return;
    NativeNetworkChangeSubscription& s = *it->second;
    s.changes_.Put(s.generation_.fetch_add(1) + 1);
  }

  void Forget() {
    SubscriptionRegistry& registry = Registry();
    std::unique_lock lock(registry.mu);
    registry.live.erase(id_);
  }

  // After a failed open: nothing to close later.
  void Abandon() {
    Forget();
    std::call_once(close_once_, [] {});
  }

  const std::uint64_t id_;
  // Its address is the caller context of both registrations.
  const std::unique_ptr<std::uint64_t> context_id_;
  win::HANDLE route_handle_ = nullptr;
  win::HANDLE interface_handle_ = nullptr;
  Mailbox<std::uint64_t> changes_;
  std::atomic<std::uint64_t> generation_{0};
  std::once_flag close_once_;
  Error close_err_;
};

}  // namespace

Result<std::shared_ptr<NetworkChangeSubscription>> SubscribeNetworkChanges(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  auto s = std::make_shared<NativeNetworkChangeSubscription>(subscription_counter.fetch_add(1) + 1);
  if (win::DWORD err = s->Open()) return Win32Error(err);
  return std::shared_ptr<NetworkChangeSubscription>(std::move(s));
}

}  // namespace vx::winnet
