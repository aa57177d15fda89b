// The rule for the service's base URL: HTTPS, or plain HTTP to this
// machine's loopback names only; and for the paths joined to it, which
// must not name a host of their own.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::billing {

inline constexpr std::string_view kBaseUrlInvalid = "base_url_invalid";
inline constexpr std::string_view kBaseUrlNotHttps = "base_url_not_https";
inline constexpr std::string_view kRequestPathInvalid = "request_path_invalid";
inline constexpr std::string_view kRequestUrlForeign = "request_url_foreign";

// "控制面地址无效" (code base_url_invalid) for a text that does not parse as
// a URL, has no host or carries user information; "控制面必须使用 HTTPS（仅
// localhost 测试允许 HTTP）" (base_url_not_https) for any scheme but https,
// unless it is http to "localhost", "127.0.0.1" or "::1".
Error ValidateBaseURL(std::string_view url);

// A path joined to the base URL: "/" and then path characters only
// (letters, digits, "-._~!$&'()*+,;=:/" and "%" with two hex digits), not
// "//" at its start. Anything else ("@", "?", "#", "\", spaces, control
// bytes) could move the request to another host or change what is asked
// ("接口路径必须是以 / 开头的纯路径", code request_path_invalid).
Error ValidateRequestPath(std::string_view path);

// The URL about to be requested has the base URL's scheme, host and port
// and no user information ("请求地址不在控制面主机上", code
// request_url_foreign).
Error CheckSameService(std::string_view base_url, std::string_view url);

}  // namespace vx::billing
