#include "winnet/tun_device_removal.h"

namespace vx::winnet {

TunDeviceRemoval CleanupTunDevicesSetupAPI(std::string_view, std::string_view, const PhaseSetter&) {
  // SetupAPI device removal is not built yet; nothing was removed.
  return {.error = MakeError("SetupAPI TUN device removal: not implemented yet")};
}

}  // namespace vx::winnet
