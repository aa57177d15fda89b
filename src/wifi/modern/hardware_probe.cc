/*
 * Checks the hardware in two stages, physical adapters first and the Windows Runtime's list
 * second, filling one result as it goes.
 */
#include "wifi/modern/hardware_probe.h"

#include "modernhotspot/winrt/wifi_inventory.h"
#include "winnet/wifi_hardware.h"

namespace vx::wifi {

ModernHardwareProbeResult InspectModernWiFiHardware(const Context& ctx) {
  ModernHardwareProbeResult out;
  Result<winnet::WiFiHardwareInventory> physical = winnet::InspectPhysicalWiFiHardware();
  if (!physical.ok()) {
    out.error = physical.error();
    return out;
  }
  out.physical_count = physical->count;
  // No adapter is a result, not an error: the Windows Runtime fields keep their defaults.
  if (out.physical_count == 0) return out;
  Result<modernhotspot::winrt::WiFiInventory> listed =
      modernhotspot::winrt::InspectWiFiAdapters(ctx);
  if (!listed.ok()) {
    out.error = listed.error();
    return out;
  }
  out.winrt_count = listed->count;
  out.winrt_access = listed->access;
  return out;
}

}  // namespace vx::wifi
