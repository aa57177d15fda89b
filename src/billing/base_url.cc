#include "billing/base_url.h"

#include "base/text.h"
#include "net/url_parts.h"

namespace vx::billing {

Error ValidateBaseURL(std::string_view url) {
  Result<net::UrlParts> parts = net::ParseUrlParts(url);
  if (!parts || parts->host.empty() || parts->has_user_info) {
    return MakeError(kBaseUrlInvalid, "控制面地址无效");
  }
  if (parts->scheme == "https") return {};
  const std::string host = ToLowerAscii(parts->host);
  if (parts->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1")) {
    return {};
  }
  return MakeError(kBaseUrlNotHttps, "控制面必须使用 HTTPS（仅 localhost 测试允许 HTTP）");
}

}  // namespace vx::billing
