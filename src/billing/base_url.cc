/*
 * Three checks that a request passes through in turn: the base URL when a client is made, the path
 * before it is joined, and the joined URL as a whole. The last one parses the result again, so its
 * verdict rests on the host the parser finds and not on the two pieces. An empty Error means the
 * text was accepted.
 */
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
  // Lower-cased so that "LOCALHOST" counts as "localhost" for the plain HTTP exception.
  const std::string host = ToLowerAscii(parts->host);
  if (parts->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1")) {
    return {};
  }
  return MakeError(kBaseUrlNotHttps, "控制面必须使用 HTTPS（仅 localhost 测试允许 HTTP）");
}

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsPathCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:/").find(c) != std::string_view::npos;
}

}  // namespace

Error ValidateRequestPath(std::string_view path) {
  const Error invalid = MakeError(kRequestPathInvalid, "接口路径必须是以 / 开头的纯路径");
  if (!path.starts_with('/') || path.starts_with("//")) return invalid;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%') {
      // Refuses an escape cut short before its digits are read: in "/a%4" the "%" is at 2 and the
      // size is 4, so 4 >= 4 fails; "/a%41" has size 5 and goes on.
      if (i + 2 >= path.size() || !IsHexDigit(path[i + 1]) || !IsHexDigit(path[i + 2])) {
        return invalid;
      }
      // Steps over the two digits; the loop's own increment then leaves the escape.
      i += 2;
    } else if (!IsPathCharacter(path[i])) {
      return invalid;
    }
  }
  return {};
}

Error CheckSameService(std::string_view base_url, std::string_view url) {
  const Error foreign = MakeError(kRequestUrlForeign, "请求地址不在控制面主机上");
  Result<net::UrlParts> base = net::ParseUrlParts(base_url);
  Result<net::UrlParts> target = net::ParseUrlParts(url);
  if (!base || !target || target->has_user_info) return foreign;
  if (target->scheme != base->scheme || ToLowerAscii(target->host) != ToLowerAscii(base->host) ||
      target->port != base->port) {
    return foreign;
  }
  return {};
}

}  // namespace vx::billing
