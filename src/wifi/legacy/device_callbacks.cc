#include "wifi/legacy/device_callbacks.h"

namespace vx::wifi {

void BindLegacyDeviceCallbacks(DhcpDeviceCallbacks& callbacks,
                               std::shared_ptr<DeviceFunnelTracker> tracker,
                               telemetry::Reporter tel) {
  // A tracker's refusals (closed, queue full) are its own to report; the
  // server's request goes on regardless.
  callbacks.SetOnDiscover([tracker](const std::string& mac) {
    if (tracker) (void)tracker->Observe(mac);
  });
  callbacks.SetOnAck([tracker, tel](const std::string& mac, bool first) {
    if (!tracker) {
      if (first) tel.Emit("client_joined", telemetry::kResultOk, "", "", {});
      return;
    }
    (void)tracker->Join(mac);
    if (first) (void)tracker->LegacyClientJoined();
  });
  callbacks.SetOnRelease([tracker](const std::string& mac) {
    if (tracker) (void)tracker->Leave(mac);
  });
}

}  // namespace vx::wifi
