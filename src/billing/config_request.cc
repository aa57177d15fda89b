/*
 * Gives a configuration fetch its role and random identifier. NewConfigRequestOptions refuses an
 * unknown role before drawing randomness; Valid tests role and identifier again, since the
 * struct's open fields can be filled by hand, and a default-constructed one fails.
 */
#include "billing/config_request.h"

#include "base/hex.h"
#include "base/ids.h"

namespace vx::billing {

bool ConfigRequestOptions::Valid() const {
  return (role == kConfigRolePrime || role == kConfigRoleDataplane) &&
         IsLowerHex(request_id, kHexId32);
}

Result<ConfigRequestOptions> NewConfigRequestOptions(std::string_view role) {
  if (role != kConfigRolePrime && role != kConfigRoleDataplane) {
    return MakeError("config_role_invalid", "config request role invalid");
  }
  Result<std::string> id = RandomHexId(kHexId32);
  if (!id) return WrapText(id.error(), "config request id unavailable", "config_id_unavailable");
  return ConfigRequestOptions{.request_id = std::move(*id), .role = std::string(role)};
}

}  // namespace vx::billing
