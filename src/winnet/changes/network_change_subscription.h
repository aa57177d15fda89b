// Network change subscription: route and IP interface changes (both
// families) turned into a growing change generation and a one-slot queue
// that holds only the newest one, so a slow reader never holds Windows up
// and never meets a backlog. The reader learns that something changed,
// not what.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/mailbox.h"
#include "base/result.h"

namespace vx::winnet {

// The receiving side of a subscription's one-slot queue. It is never
// closed: a reader that waits on it also watches its own context.
class NetworkChangeQueue {
 public:
  explicit NetworkChangeQueue(Mailbox<std::uint64_t>& box) : box_(box) {}
  std::optional<std::uint64_t> TryReceive() { return box_.TryReceive(); }
  Result<std::uint64_t> Receive(const Context& ctx,
                                std::optional<SteadyDuration> timeout = std::nullopt) {
    return box_.Receive(ctx, timeout);
  }

 private:
  Mailbox<std::uint64_t>& box_;
};

class NetworkChangeSubscription {
 public:
  virtual ~NetworkChangeSubscription() = default;
  virtual NetworkChangeQueue Changes() = 0;
  // Ends both registrations once; every call returns the first failure
  // of that closing. No change is counted after it returns.
  virtual Error Close() = 0;
  // The change generation: 0 at first, one more for every notification.
  virtual std::uint64_t Generation() const = 0;
};

using NetworkChangeSubscriber =
    std::function<Result<std::shared_ptr<NetworkChangeSubscription>>(const Context&)>;

// Registers for route and IP interface changes. The context is checked
// here only (an ended one gives its error and registers nothing); it does
// not end the subscription. A failing registration gives Windows' error
// and leaves nothing registered. Dropping the last reference closes it.
Result<std::shared_ptr<NetworkChangeSubscription>> SubscribeNetworkChanges(const Context& ctx);

}  // namespace vx::winnet
