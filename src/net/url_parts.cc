/*
 * Splits a URL by loading it into a libcurl URL handle and reading the parts back one at a time. A
 * part that libcurl does not report becomes an empty string, except for the user information,
 * where being present is itself the answer.
 */
#include "net/url_parts.h"

#include <optional>

#include "base/strcat.h"
#include "base/text.h"
#include "net/curl_handles.h"

namespace vx::net {
namespace {

std::optional<std::string> Part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  // libcurl leaves this string for the caller to free, so it gets its owner before the copy, which
  // may throw.
  CurlString owned(out);
  return std::string(out);
}

}  // namespace

Result<UrlParts> ParseUrlParts(std::string_view url) {
  CurlUrl handle(curl_url());
  if (!handle) return MakeError("url_invalid", "parse URL: out of memory");
  // libcurl needs a terminating zero, which a string_view does not promise.
  const std::string text(url);
  if (CURLUcode rc =
          curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return MakeError("url_invalid", StrCat("parse URL: ", curl_url_strerror(rc)));
  }
  UrlParts parts;
  parts.scheme = ToLowerAscii(Part(handle.get(), CURLUPART_SCHEME).value_or(""));
  std::string host = Part(handle.get(), CURLUPART_HOST).value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // libcurl reports the zone apart from the host, so "fe80::1" and "eth0" are joined again here.
  if (std::optional<std::string> zone = Part(handle.get(), CURLUPART_ZONEID)) {
    host = StrCat(host, "%", *zone);
  }
  parts.host = std::move(host);
  parts.port = Part(handle.get(), CURLUPART_PORT).value_or("");
  parts.has_user_info = Part(handle.get(), CURLUPART_USER).has_value() ||
                        Part(handle.get(), CURLUPART_PASSWORD).has_value();
  return parts;
}

}  // namespace vx::net
