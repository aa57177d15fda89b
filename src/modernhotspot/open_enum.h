// Open string enumerations: a value of the listed set, or any other text a
// peer produced, carried as it is. Listed values are compile-time constants
// of their own type, so a phase cannot be passed where a code is expected.
//
//   inline constexpr EnumValue<StageTag> kStageStopped{"stopped"};
//   Stage s = kStageStopped;           // a listed value
//   Stage t{std::string("unknown_7")}; // any other text, said explicitly
//   if (s == kStageStopped) ...
#pragma once

#include <compare>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vx::modernhotspot {

template <class Tag>
struct EnumValue {
  std::string_view text;
  friend constexpr bool operator==(EnumValue, EnumValue) = default;
};

template <class Tag>
class OpenEnum {
 public:
  OpenEnum() = default;
  OpenEnum(EnumValue<Tag> v) : text_(v.text) {}  // NOLINT: listed values convert
  explicit OpenEnum(std::string text) : text_(std::move(text)) {}
  explicit OpenEnum(std::string_view text) : text_(text) {}
  explicit OpenEnum(const char* text) : text_(text) {}

  const std::string& str() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const OpenEnum&, const OpenEnum&) = default;
  friend std::strong_ordering operator<=>(const OpenEnum&, const OpenEnum&) = default;
  friend bool operator==(const OpenEnum& a, EnumValue<Tag> b) { return a.text_ == b.text; }
  friend std::ostream& operator<<(std::ostream& os, const OpenEnum& v) { return os << v.text_; }

 private:
  std::string text_;
};

}  // namespace vx::modernhotspot
