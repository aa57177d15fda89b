// HTTP header fields in arrival order: names compared without regard to
// ASCII case, repeated fields kept as separate entries.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

// The usual spelling of a field name: the first letter and each letter
// after a '-' in upper case, the rest in lower case ("x-engine-role" ->
// "X-Engine-Role"). A name with a byte that no field name may hold (a
// space, a control or non-ASCII byte) is returned as it is.
std::string CanonicalHeaderName(std::string_view name);

class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<HttpHeader> headers) : entries_(headers) {}
  explicit HttpHeaders(std::vector<HttpHeader> entries) : entries_(std::move(entries)) {}

  // Appends one field; an earlier field of the same name stays.
  void Add(std::string name, std::string value);
  // Replaces every field of that name by this one.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);

  // The first value of `name`; nullopt when the field is absent (an empty
  // value is present).
  std::optional<std::string_view> Get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  const std::vector<HttpHeader>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<HttpHeader> entries_;
};

}  // namespace vx::net
