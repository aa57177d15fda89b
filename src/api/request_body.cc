#include "api/request_body.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace vx::api {

std::optional<std::uint64_t> DeclaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool CarriesBody(const httplib::Request& req) {
  if (ToLowerAscii(req.get_header_value("Transfer-Encoding")).find("chunked") !=
      std::string::npos) {
    return true;
  }
  auto n = DeclaredLength(req);
  return n && *n > 0;
}

std::string MediaType(const httplib::Request& req) {
  const std::string header = req.get_header_value("Content-Type");
  std::string_view type = header;
  return ToLowerAscii(TrimSpace(type.substr(0, type.find(';'))));
}

RequestBody::Read RequestBody::ReadLimited(size_t limit) {
  Read out;
  if (read_ || reader_ == nullptr || !present()) {
    out.failed = !read_ && present();
    read_ = true;
    return out;
  }
  read_ = true;
  size_t total = 0;
  // Past the limit the rest is read only to be dropped, all of it: the
  // library keeps the connection whatever is left unread, and what is left
  // would be taken for the next request.
  const bool whole = (*reader_)([&](const char* data, size_t n) {
    total += n;
    if (out.bytes.size() < limit) out.bytes.append(data, std::min(n, limit - out.bytes.size()));
    return true;
  });
  out.over_limit = total > limit;
  out.failed = !whole && !out.over_limit;
  return out;
}

void RequestBody::Drain() {
  if (read_) return;
  (void)ReadLimited(0);
}

}  // namespace vx::api
