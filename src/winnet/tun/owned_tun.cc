#include "winnet/tun/owned_tun.h"

#include <algorithm>

#include "base/text.h"
#include "base/unicode_lower.h"
#include "winnet/network_guid.h"
#include "winnet/text_forms.h"

namespace vx::winnet {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool OwnedTunInterfaceNameMatches(std::string_view marker, std::string_view name) {
  std::string m = LowerText(TrimSpace(marker));
  std::string n = LowerText(TrimSpace(name));
  if (m.empty() || !n.starts_with(m)) return false;
  std::string_view rest = std::string_view(n).substr(m.size());
  if (rest.empty()) return true;
  if (rest.size() == 1) return IsDigit(rest[0]);
  return rest.size() == 2 && rest[0] != '0' && IsDigit(rest[0]) && IsDigit(rest[1]);
}

bool OwnedTunDeviceIdentityMatches(std::string_view marker,
                                   std::span<const std::string> identities) {
  if (LowerText(TrimSpace(marker)).empty()) return false;
  bool named = std::any_of(identities.begin(), identities.end(), [&](const std::string& id) {
    return OwnedTunInterfaceNameMatches(marker, id);
  });
  bool wintun = std::any_of(identities.begin(), identities.end(), [](const std::string& id) {
    return LowerText(id).find("wintun") != std::string::npos;
  });
  return named && wintun;
}

bool OwnedTunDeviceExactIdentityMatches(std::string_view marker, std::string_view owned_guid,
                                        std::span<const std::string> identities,
                                        std::string_view device_guid) {
  return OwnedTunDeviceIdentityMatches(marker, identities) && ValidNetworkGUID(owned_guid) &&
         ValidNetworkGUID(device_guid) &&
         NormalizeNetworkGUID(owned_guid) == NormalizeNetworkGUID(device_guid);
}

}  // namespace vx::winnet
