#include "net/http_headers.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace vx::net {

void HttpHeaders::Add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void HttpHeaders::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const HttpHeader& h) { return EqualFoldAscii(h.name, name); });
}

std::optional<std::string_view> HttpHeaders::Get(std::string_view name) const {
  for (const HttpHeader& h : entries_) {
    if (EqualFoldAscii(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const HttpHeader& h : entries_) {
    if (EqualFoldAscii(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

}  // namespace vx::net
