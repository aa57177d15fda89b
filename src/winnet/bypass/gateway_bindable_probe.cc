#include "winnet/bypass/bypass_setup.h"

namespace vx::winnet {

bool ProbeGatewayBindableNative() {
  // Binding a socket is not in the Windows layer yet: an address nobody
  // proved bindable is not taken as usable, so the setup ends with
  // HS_IPV4_ADD_VERIFY rather than claim a hotspot that may not answer.
  return false;
}

}  // namespace vx::winnet
