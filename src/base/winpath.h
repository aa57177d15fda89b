// Windows paths as the programs see them: pure string logic. Both '\' and
// '/' separate; results use '\'; a volume is a drive letter, a UNC share
// or a device path (\\.\, \\?\, \??\). Nothing here touches the file
// system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace vx::winpath {

inline constexpr char kSeparator = '\\';
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The leading volume: "C:" for "C:\foo" (and "C:foo"), "\\host\share" for a
// UNC path, "\\?\C:" or "\\.\COM1" for device paths; "" when none. Slashes in
// it are turned into '\'.
std::string VolumeName(std::string_view path);

// A drive letter followed by a separator ("C:\x", "c:/x"), or a UNC or
// device path ("\\host\share\x", "\\?\C:\x"). "\foo" (rooted on the current
// drive) and "C:foo" (relative to drive C's current folder) are not.
bool IsAbs(std::string_view path);

// The shortest equivalent path by lexical processing: one separator between
// elements, no "." elements, ".." removed with the element before it ("..")
// at the root stays at the root), '\' separators; "" becomes ".". The
// volume is kept as written (with '\'); an element holding ':' is never
// moved to the front, where it would turn into a drive (".\c:").
std::string Clean(std::string_view path);

// The elements joined with '\' and cleaned; empty elements are skipped, ""
// when all are empty. Join({"C:", "f"}) is "C:f", Join({"C:", "\f"}) "C:\f".
// Join({a, b, c}) or Join(a, b, c).
std::string Join(std::initializer_list<std::string_view> elems);
template <class... Parts>
requires(sizeof...(Parts) > 0 && (std::is_convertible_v<const Parts&, std::string_view> &&
                                  ...)) std::string Join(const Parts&... parts) {
  return Join({std::string_view(parts)...});
}

// All but the last element, cleaned ("." when there is none; the volume
// stays: Dir("C:\a") is "C:\", Dir("\\host\share\a") "\\host\share\").
std::string Dir(std::string_view path);

// The last element, trailing separators removed; "." for "", "\" for a path
// of only separators.
std::string Base(std::string_view path);

// '/' turned into '\'.
std::string FromSlash(std::string_view path);

}  // namespace vx::winpath
