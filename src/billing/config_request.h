// What identifies one configuration fetch: a request identifier the
// service echoes back and the role the configuration is for.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::billing {

// The start-up fetch made only for its telemetry token.
inline constexpr std::string_view kConfigRolePrime = "prime";
// The configuration of a connection.
inline constexpr std::string_view kConfigRoleDataplane = "dataplane";

struct ConfigRequestOptions {
  // 32 lower-case hexadecimal characters, new for every fetch; sent in
  // "X-Engine-Request-ID" and expected back.
  std::string request_id;
  // kConfigRolePrime or kConfigRoleDataplane; sent in "X-Engine-Role" and
  // expected back.
  std::string role;

  // The role is one of the two and the identifier has its form.
  bool Valid() const;
};

// A new identifier for `role`: "config request role invalid" for another
// role (exactly as written), "config request id unavailable" when the
// random source fails.
Result<ConfigRequestOptions> NewConfigRequestOptions(std::string_view role);

}  // namespace vx::billing
