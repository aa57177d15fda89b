/*
 * Turns a refusal code and the adapters it concerns into a ForeignTunError whose report carries
 * counts and GUID hashes instead of the GUIDs themselves.
 */
#include "winnet/tun/stale_tun_error.h"

#include "winnet/tun/foreign_tun_error.h"
#include "winnet/tun/foreign_tun_guid_hash.h"

namespace vx::winnet {

Error ForeignTunCleanupError(ForeignTunCode code, std::span<const Adapter> adapters,
                             const Error& cause) {
  ForeignTunReport report{.level = ForeignTunLevel::kUnknown,
                          .code = code,
                          .interface_count = static_cast<int>(adapters.size()),
                          .owner_unknown = code == ForeignTunCode::kOwnerUnknown};
  for (const Adapter& a : adapters) {
    ++(a.up ? report.up_count : report.down_count);
    // An adapter without a hash has still been counted above, so guid_hashes can be shorter than
    // interface_count.
    if (std::string hash = HashForeignTunGUID(a.guid); !hash.empty()) {
      report.guid_hashes.push_back(std::move(hash));
    }
  }
  return MakeForeignTunError(code, std::move(report), cause);
}

}  // namespace vx::winnet
