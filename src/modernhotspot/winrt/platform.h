// The backend's Platform on Windows: a thin facade that checks it is still
// open, converts the request, runs the route pin operations on the
// caller's task and every Windows Runtime operation on an apartment thread
// of its own, and maps the native records back. It keeps nothing between
// calls but whether it was closed: every call reads Windows afresh, and
// closing undoes nothing (pins, a running hotspot and subscriptions stay).
#pragma once

#include <memory>
#include <shared_mutex>

#include "modernhotspot/platform.h"
#include "modernhotspot/winrt/native_request.h"
#include "modernhotspot/winrt/timing.h"

namespace vx::modernhotspot::winrt {

class Platform final : public modernhotspot::Platform,
                       public StartRecoveryPlatform,
                       public TUNReadinessPlatform,
                       public NetworkStatusPlatform {
 public:
  explicit Platform(Timing timing = {}) : timing_(timing) {}

  Result<std::vector<Client>> Clients(const Context& ctx, const Request& request) override;
  // Always succeeds, also a second time.
  Error Close() override;
  Result<Inspection> Inspect(const Context& ctx, const Request& request) override;
  Result<PrepareResult> PreparePins(const Context& ctx, const Request& request) override;
  Result<ReleaseResult> Release(const Context& ctx, const Request& request) override;
  StartAnswer Start(const Context& ctx, const Request& request) override;
  Result<Snapshot> Status(const Context& ctx, const Request& request) override;
  Result<StopResult> StopTethering(const Context& ctx, const Request& request) override;
  Error PrepareStartRecovery(const Context& ctx, const Request& request,
                             const WinRTAction& action) override;
  Result<TUNReadiness> InspectTUNReadiness(const Context& ctx, const Request& request) override;
  Result<std::unique_ptr<NetworkStatusSubscription>> SubscribeNetworkStatus(
      const Context& ctx) override;

  // "WinRT platform 已关闭" once closed.
  Error CheckOpen() const;

 private:
  Timing timing_;
  mutable std::shared_mutex mu_;
  bool closed_ = false;
};

// A new, open platform.
std::unique_ptr<Platform> New(Timing timing = {});

// The request in the platform's form. `required`: the resolved profile and
// Wi-Fi adapter must be named.
Result<NativeRequest> ParseRequest(bool required, const Request& request);

// The early failure of a start that never reached Windows' own start.
StartAnswer FailedStartBeforeNative(const Request& request, const ErrorCode& code,
                                    const OperationFailureLayer& layer, const Error& cause);

}  // namespace vx::modernhotspot::winrt
