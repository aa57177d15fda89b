// Text assembly without iostreams: StrCat("has ", n, " links").
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace vx {
namespace strcat_internal {

inline void Append(std::string& out, std::string_view s) { out.append(s); }
// Without this overload a C string would go to the bool one and print "true", since pointer to
// bool is a standard conversion and beats building a string_view.
inline void Append(std::string& out, const char* s) { out.append(s); }
inline void Append(std::string& out, const std::string& s) { out.append(s); }
inline void Append(std::string& out, char c) { out.push_back(c); }
inline void Append(std::string& out, bool b) { out.append(b ? "true" : "false"); }

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> &&
         !std::same_as<T, char>) void Append(std::string& out, T v) {
  // Enough for 64-bit values in base 10, which take at most 20 characters with the sign, so ec is
  // not looked at.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

template <class T>
requires std::floating_point<T>
void Append(std::string& out, T v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace strcat_internal

// The comma fold runs the Append calls from left to right, so the text follows the order of the
// arguments.
template <class... Args>
std::string StrCat(const Args&... args) {
  std::string out;
  (strcat_internal::Append(out, args), ...);
  return out;
}

}  // namespace vx
