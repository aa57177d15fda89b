// Where the device tracker's events go: the telemetry reporter's two
// attempt-bound funnel calls, behind an interface tests record.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "telemetry/funnel/funnel_attributes.h"
#include "telemetry/reporter.h"

namespace vx::wifi {

class DeviceFunnelReporter {
 public:
  virtual ~DeviceFunnelReporter() = default;
  // The new event's identifier, or why it was refused.
  virtual Result<std::string> EmitDeviceFunnelForAttempt(
      std::string_view name, std::string_view device_hash, std::string_view attempt,
      const telemetry::FunnelAttributes& attrs) = 0;
  virtual Result<std::string> EmitFunnelForAttempt(std::string_view name, std::string_view attempt,
                                                   const telemetry::FunnelAttributes& attrs) = 0;
};

// The telemetry reporter's calls; null for an absent reporter.
std::shared_ptr<DeviceFunnelReporter> NewTelemetryDeviceFunnelReporter(telemetry::Reporter tel);

}  // namespace vx::wifi
