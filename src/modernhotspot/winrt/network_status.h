// Network status changes of Windows, for the profile wait: a delegate of
// our own registered for NetworkStatusChanged. Each event advances the
// subscription's generation and leaves the newest one in its queue without
// ever blocking Windows' thread. The delegate finds its subscription
// through a process-wide registry by id, so an event after Close (or after
// a failed registration) finds nothing and changes nothing.
//
// A delegate Windows may still hold (its removal failed, or its
// registration came back without a token) stays allocated for the life of
// the process, so a late Invoke or Release never reaches freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "modernhotspot/platform.h"
#include "modernhotspot/winrt/timing.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

class NetworkStatusHandler final : public win::INetworkStatusChangedEventHandler {
 public:
  explicit NetworkStatusHandler(std::uint64_t id) : id_(id) {}
  win::HRESULT QueryInterface(const win::IID& iid, void** out) override;
  win::ULONG AddRef() override;
  win::ULONG Release() override;
  win::HRESULT Invoke(win::IInspectable* sender) override;

  std::uint64_t id() const { return id_; }
  std::int32_t refs() const { return refs_.load(); }

 private:
  friend std::uintptr_t NetworkStatusAddRef(NetworkStatusHandler*);
  friend std::uintptr_t NetworkStatusRelease(NetworkStatusHandler*);
  // 1 at creation: the subscription's own reference.
  std::atomic<std::int32_t> refs_{1};
  const std::uint64_t id_;
};

// The entries Windows calls, each with the object first. A null object or
// out pointer gives E_POINTER; IUnknown, IAgileObject and the handler's
// own interface answer with the object (one more reference), anything
// else E_NOINTERFACE and null.
win::HRESULT NetworkStatusQueryInterface(NetworkStatusHandler* object, const win::IID* iid,
                                         void** out);
// The new count; 0 for a null object.
std::uintptr_t NetworkStatusAddRef(NetworkStatusHandler* object);
// The new count, never below 0; never frees the object.
std::uintptr_t NetworkStatusRelease(NetworkStatusHandler* object);
win::HRESULT NetworkStatusInvoke(NetworkStatusHandler* object, win::IInspectable* sender);

class NetworkStatusSubscriptionImpl final : public NetworkStatusSubscription {
 public:
  struct Shared {
    std::atomic<std::uint64_t> generation{0};
    ChangeQueue changes;
  };

  ~NetworkStatusSubscriptionImpl() override;
  ChangeQueue& Changes() override { return shared_->changes; }
  // Removes the registration once, under a deadline of its own; the id
  // leaves the registry whatever the removal gave.
  Error Close() override;
  std::uint64_t Generation() override { return shared_->generation.load(); }

  std::uint64_t id() const { return id_; }
  // Null once it was left to Windows.
  NetworkStatusHandler* handler() const { return handler_.get(); }

 private:
  friend Result<std::unique_ptr<NetworkStatusSubscription>> SubscribeNetworkStatusNative(
      const Context& ctx, const Timing& timing);
  NetworkStatusSubscriptionImpl() = default;

  Timing timing_;
  std::uint64_t id_ = 0;
  std::int64_t token_ = 0;
  std::unique_ptr<NetworkStatusHandler> handler_;
  std::shared_ptr<Shared> shared_;
  std::once_flag close_once_;
  Error close_err_;
};

// The registration, for an open platform.
Result<std::unique_ptr<NetworkStatusSubscription>> SubscribeNetworkStatusNative(
    const Context& ctx, const Timing& timing);

}  // namespace vx::modernhotspot::winrt
