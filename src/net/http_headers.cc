/*
 * Keeps header fields in one flat list and answers each lookup by scanning it, so names stay
 * spelled as the caller gave them. Add never looks for duplicates, and Set is a removal followed
 * by an append. CanonicalHeaderName stands apart: the container does not call it.
 */
#include "net/http_headers.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace vx::net {
namespace {

bool IsFieldNameChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), IsFieldNameChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (!upper) {
      c = ToLowerAscii(c);
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    // A '-' raises only the character right after it: in "x-1a" the digit uses that up, giving
    // "X-1a".
    upper = c == '-';
  }
  return out;
}

void HttpHeaders::Add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::Set(std::string name, std::string value) {
  // Runs before `name` is moved from, since Remove reads it. The new field goes to the end, not to
  // the old one's place.
  Remove(name);
  Add(std::move(name), std::move(value));
}

void HttpHeaders::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const HttpHeader& h) { return EqualFoldAscii(h.name, name); });
}

std::optional<std::string_view> HttpHeaders::Get(std::string_view name) const {
  for (const HttpHeader& h : entries_) {
    // The view points into the stored entry, so it must not be used after the list changes.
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
