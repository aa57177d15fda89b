// The proof that the TUN adapter found by name is the interface Windows
// routes by: its GUID maps to a LUID and an index, and back, and the index
// is the adapter's own.
#pragma once

#include "base/error.h"
#include "modernhotspot/winrt/interface_identity.h"
#include "winnet/adapter.h"

namespace vx::wifi {

struct TunIdentityProof {
  // The resolved identity; its index is 0 when the GUID did not resolve.
  modernhotspot::winrt::InterfaceIdentity identity;
  // The resolution's error, or "ifindex round-trip mismatch: adapter=N
  // identity=M".
  Error error;
};

TunIdentityProof ProveTunIdentity(const winnet::Adapter& tun);

}  // namespace vx::wifi
