// The controller's tracker over the machine's device salt and the
// telemetry reporter.
#include "devicefunnel/device_salt.h"
#include "wifi/funnel/device_funnel_tracker.h"

namespace vx::wifi {

// The parts are built in order, salt path, hasher, coordinator, tracker, and the first failure is
// returned as it is, so no later part is made from a missing one.
Result<std::shared_ptr<DeviceFunnelTracker>> NewProductionDeviceFunnelTracker(
    const telemetry::Reporter& tel) {
  auto path = devicefunnel::DefaultSaltPath();
  if (!path.ok()) return path.error();
  auto hasher = devicefunnel::LoadOrCreateHasher(*path);
  if (!hasher.ok()) return hasher.error();
  auto coordinator =
      devicefunnel::Coordinator::New(*hasher, {.leave_timeout = kDeviceFunnelLeaveTimeout});
  if (!coordinator.ok()) return coordinator.error();
  // The callback captures its own copy of the reporter, so it does not depend on the reference
  // passed in.
  return NewDeviceFunnelTracker(
      std::move(*coordinator), NewTelemetryDeviceFunnelReporter(tel), tel.CurrentAttempt(),
      [tel] { tel.Emit("client_joined", telemetry::kResultOk, "", "", SteadyDuration::zero()); });
}

}  // namespace vx::wifi
