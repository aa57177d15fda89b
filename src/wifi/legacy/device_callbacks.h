// The DHCP server's reports of a legacy attempt's clients, handed to the
// attempt's device tracker (or, without one, a first acknowledgement told
// to telemetry). They run on the server's request task, so they call only
// the tracker or the reporter: the server's Close and Deactivate wait for
// that very request.
#pragma once

#include <memory>

#include "telemetry/reporter.h"
#include "wifi/dhcp/device_callbacks.h"
#include "wifi/funnel/device_funnel_tracker.h"

namespace vx::wifi {

void BindLegacyDeviceCallbacks(DhcpDeviceCallbacks& callbacks,
                               std::shared_ptr<DeviceFunnelTracker> tracker,
                               telemetry::Reporter tel);

}  // namespace vx::wifi
