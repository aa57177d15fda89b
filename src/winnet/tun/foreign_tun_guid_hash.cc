#include "winnet/tun/foreign_tun_guid_hash.h"

#include "base/digest.h"
#include "base/hex.h"
#include "winnet/network_guid.h"

namespace vx::winnet {

std::string HashForeignTunGUID(std::string_view guid) {
  if (!ValidNetworkGUID(guid)) return {};
  Result<std::string> digest = Sha256(NormalizeNetworkGUID(guid));
  // Without a digest the adapter simply goes unnamed in the report.
  if (!digest.ok()) return {};
  return HexEncode(std::string_view(*digest).substr(0, 6));
}

}  // namespace vx::winnet
