// The rule for the service's base URL: HTTPS, or plain HTTP to this
// machine's loopback names only.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::billing {

inline constexpr std::string_view kBaseUrlInvalid = "base_url_invalid";
inline constexpr std::string_view kBaseUrlNotHttps = "base_url_not_https";

// "控制面地址无效" (code base_url_invalid) for a text that does not parse as
// a URL, has no host or carries user information; "控制面必须使用 HTTPS（仅
// localhost 测试允许 HTTP）" (base_url_not_https) for any scheme but https,
// unless it is http to "localhost", "127.0.0.1" or "::1".
Error ValidateBaseURL(std::string_view url);

}  // namespace vx::billing
