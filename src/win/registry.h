// The registry: keys opened by path, values read, written, deleted, and
// subkeys listed. Key and value names are UTF-8 and compared without regard
// to case. Functions return the Windows error number (0 on success).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/types.h"

namespace vx::win {

using HKEY = HANDLE;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// A value with its data decoded by type: `number` for REG_DWORD (32 bits)
// and REG_QWORD, `text` for REG_SZ and REG_EXPAND_SZ, `strings` for
// REG_MULTI_SZ. Other types are not kept by the machine.
struct RegValue {
  DWORD type = REG_NONE;
  ULONG64 number = 0;
  std::string text;
  std::vector<std::string> strings;

  static RegValue Dword(DWORD v) { return {.type = REG_DWORD, .number = v}; }
  static RegValue Qword(ULONG64 v) { return {.type = REG_QWORD, .number = v}; }
  static RegValue Sz(std::string v) { return {.type = REG_SZ, .text = std::move(v)}; }
  static RegValue MultiSz(std::vector<std::string> v) {
    return {.type = REG_MULTI_SZ, .strings = std::move(v)};
  }
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// `sub_key` below `key` ("" opens `key` itself again). ERROR_FILE_NOT_FOUND
// for a missing key, ERROR_BAD_PATHNAME for an empty path component,
// ERROR_ACCESS_DENIED for write access to HKEY_LOCAL_MACHINE without an
// elevated token, ERROR_INVALID_HANDLE for a key that is not open.
WinResult<HKEY> RegOpenKeyExW(HKEY key, std::string_view sub_key, DWORD options, REGSAM desired);
DWORD RegCloseKey(HKEY key);

// What RegCreateKeyExW found.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// As RegOpenKeyExW, but a missing key (and any missing key above it) is
// made first; `*disposition`, when given, says which happened. Making a
// key needs KEY_CREATE_SUB_KEY on the key above it (write access to
// HKEY_LOCAL_MACHINE: an elevated token).
WinResult<HKEY> RegCreateKeyExW(HKEY key, std::string_view sub_key, DWORD options, REGSAM desired,
                                DWORD* disposition = nullptr);

// Deletes `sub_key` below `key`, which must have no subkeys of its own
// (ERROR_ACCESS_DENIED, as on Windows). ERROR_FILE_NOT_FOUND for a missing
// key; ERROR_ACCESS_DENIED for HKEY_LOCAL_MACHINE without an elevated
// token.
DWORD RegDeleteKeyW(HKEY key, std::string_view sub_key);

// "" names the key's default value. ERROR_FILE_NOT_FOUND for a missing
// value; ERROR_ACCESS_DENIED when the handle lacks KEY_QUERY_VALUE
// (KEY_SET_VALUE for writes); ERROR_KEY_DELETED once the key is gone.
WinResult<RegValue> RegQueryValueExW(HKEY key, std::string_view value_name);
// ERROR_INVALID_PARAMETER for a type the machine does not keep or a
// REG_DWORD number above 32 bits.
DWORD RegSetValueExW(HKEY key, std::string_view value_name, const RegValue& value);
DWORD RegDeleteValueW(HKEY key, std::string_view value_name);

// The name of subkey `index`, in the registry's order (names without regard
// to case); ERROR_NO_MORE_ITEMS past the last. Needs KEY_ENUMERATE_SUB_KEYS.
WinResult<std::string> RegEnumKeyExW(HKEY key, DWORD index);

// Owns one open key; closes it on every way out.
class UniqueHkey {
 public:
  UniqueHkey() = default;
  explicit UniqueHkey(HKEY key) : key_(key) {}
  UniqueHkey(UniqueHkey&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
  UniqueHkey& operator=(UniqueHkey&& o) noexcept {
    if (this != &o) {
      reset();
      key_ = std::exchange(o.key_, nullptr);
    }
    return *this;
  }
  UniqueHkey(const UniqueHkey&) = delete;
  UniqueHkey& operator=(const UniqueHkey&) = delete;
  ~UniqueHkey() { reset(); }

  HKEY get() const noexcept { return key_; }
  // Closes now and reports the close's own result.
  DWORD Close() { return key_ ? RegCloseKey(std::exchange(key_, nullptr)) : 0; }
  void reset() { (void)Close(); }

 private:
  HKEY key_ = nullptr;
};

}  // namespace vx::win
