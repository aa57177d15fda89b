/*
 * Adapts a telemetry reporter to the interface the device tracker sends through: both calls are
 * forwarded unchanged, and their results, refusals included, go back to the caller.
 */
#include "wifi/funnel/device_funnel_reporter.h"

#include <utility>

namespace vx::wifi {
namespace {

class TelemetryDeviceFunnelReporter final : public DeviceFunnelReporter {
 public:
  explicit TelemetryDeviceFunnelReporter(telemetry::Reporter tel) : tel_(std::move(tel)) {}

  Result<std::string> EmitDeviceFunnelForAttempt(
      std::string_view name, std::string_view device_hash, std::string_view attempt,
      const telemetry::FunnelAttributes& attrs) override {
    return tel_.EmitDeviceFunnelForAttempt(name, device_hash, attempt, attrs);
  }
  Result<std::string> EmitFunnelForAttempt(std::string_view name, std::string_view attempt,
                                           const telemetry::FunnelAttributes& attrs) override {
    return tel_.EmitFunnelForAttempt(name, attempt, attrs);
  }

 private:
  telemetry::Reporter tel_;
};

}  // namespace

std::shared_ptr<DeviceFunnelReporter> NewTelemetryDeviceFunnelReporter(telemetry::Reporter tel) {
  // An absent reporter gives a null pointer, not an adapter around nothing; NewDeviceFunnelTracker
  // in turn refuses a null reporter with kDeviceFunnelUnavailable.
  if (!tel) return nullptr;
  return std::make_shared<TelemetryDeviceFunnelReporter>(std::move(tel));
}

}  // namespace vx::wifi
