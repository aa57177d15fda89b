// What the backend needs of Windows, as one interface and three optional
// ones. The backend asks the platform object itself whether it also offers
// an optional interface (a dynamic_cast: the Windows platform derives from
// all four) and works without it, with the effect noted on each.
//
// Every operation but Close takes a context and the attempt's Request.
// Operations may arrive from different tasks at once (a status read while
// a stop runs), and a platform must allow that.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/change_queue.h"
#include "modernhotspot/enums.h"
#include "modernhotspot/records.h"

namespace vx::modernhotspot {

// A start's result and its error together: the trace is filled also when
// the start failed.
struct StartAnswer {
  StartResult result;
  Error error;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The devices on the running hotspot, handed to the caller unchanged.
  virtual Result<std::vector<Client>> Clients(const Context& ctx, const Request& request) = 0;
  // Afterwards every other operation fails.
  virtual Error Close() = 0;
  // The connection profiles whose identity equals the request's TUN
  // adapter, the Wi-Fi adapters that match, the capability and the
  // platform's diagnostics; the request's pins are checked too.
  virtual Result<Inspection> Inspect(const Context& ctx, const Request& request) = 0;
  // On success every pin of the request is in force and owned by this
  // attempt, and the applied pins are the request's pin set; on failure
  // what was created has been removed.
  virtual Result<PrepareResult> PreparePins(const Context& ctx, const Request& request) = 0;
  // On success every pin of the request that this attempt owns is gone and
  // the removed pins are the request's pin set; pins owned by others are
  // refused, not removed.
  virtual Result<ReleaseResult> Release(const Context& ctx, const Request& request) = 0;
  // Starts tethering of the request's profile on its Wi-Fi adapter with
  // its SSID and passphrase, after proving the pins. A success counts only
  // when the result proves the requested hotspot.
  virtual StartAnswer Start(const Context& ctx, const Request& request) = 0;
  // The tethering state of the request's profile and adapter.
  virtual Result<Snapshot> Status(const Context& ctx, const Request& request) = 0;
  // Succeeds only once the state reads off.
  virtual Result<StopResult> StopTethering(const Context& ctx, const Request& request) = 0;
};

// Change generations of the network status: they only grow.
class NetworkStatusSubscription {
 public:
  virtual ~NetworkStatusSubscription() = default;
  // Where new generations arrive (newest only). Lives as long as the
  // subscription.
  virtual ChangeQueue& Changes() = 0;
  // Ends the subscription; later calls give the first result again.
  virtual Error Close() = 0;
  // The current generation; 0 while nothing has changed.
  virtual uint64_t Generation() = 0;
};

// Without it the profile wait polls on its timer only.
class NetworkStatusPlatform {
 public:
  virtual ~NetworkStatusPlatform() = default;
  virtual Result<std::unique_ptr<NetworkStatusSubscription>> SubscribeNetworkStatus(
      const Context& ctx) = 0;
};

// Without it the TUN readiness stays unprobed, which counts as ready.
class TUNReadinessPlatform {
 public:
  virtual ~TUNReadinessPlatform() = default;
  virtual Result<TUNReadiness> InspectTUNReadiness(const Context& ctx, const Request& request) = 0;
};

// Without it a failed start is not repeated.
class StartRecoveryPlatform {
 public:
  virtual ~StartRecoveryPlatform() = default;
  // Waits for what `action` needs (the radio, a running operation) before
  // the single repeated start.
  virtual Error PrepareStartRecovery(const Context& ctx, const Request& request,
                                     const WinRTAction& action) = 0;
};

// The capability queries.
inline NetworkStatusPlatform* AsNetworkStatusPlatform(Platform& platform) {
  return dynamic_cast<NetworkStatusPlatform*>(&platform);
}
inline TUNReadinessPlatform* AsTUNReadinessPlatform(Platform& platform) {
  return dynamic_cast<TUNReadinessPlatform*>(&platform);
}
inline StartRecoveryPlatform* AsStartRecoveryPlatform(Platform& platform) {
  return dynamic_cast<StartRecoveryPlatform*>(&platform);
}

}  // namespace vx::modernhotspot
