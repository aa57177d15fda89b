/*
 * Resolves the adapter's GUID and compares the resulting index with the adapter's own.
 */
#include "wifi/attempt/tun_identity.h"

#include "base/strcat.h"

namespace vx::wifi {

TunIdentityProof ProveTunIdentity(const winnet::Adapter& tun) {
  Result<modernhotspot::winrt::InterfaceIdentity> resolved =
      modernhotspot::winrt::ResolveInterfaceIdentity(tun.guid);
  if (!resolved.ok()) return {.identity = {}, .error = resolved.error()};
  TunIdentityProof proof{.identity = *resolved};
  // A mismatch keeps the resolved identity beside the error, so a filled identity alone does not
  // mean success.
  if (resolved->index != tun.index) {
    proof.error = MakeError(
        "ifindex_mismatch",
        StrCat("ifindex round-trip mismatch: adapter=", tun.index, " identity=", resolved->index));
  }
  return proof;
}

}  // namespace vx::wifi
