#include "winnet/tun_ownership.h"

namespace vx::winnet {

const Error& ProductTunOwnershipUnavailable() {
  static const Error* const e = new Error(MakeError("product TUN ownership unavailable"));
  return *e;
}

Result<TunCleanupAuthority> LoadTunCleanupAuthority() {
  // The journals are not read yet; without them nothing proves ownership.
  return WrapText(ProductTunOwnershipUnavailable(),
                  "product TUN ownership unavailable: journal reading not implemented yet");
}

}  // namespace vx::winnet
