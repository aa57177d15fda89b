/*
 * Finds one adapter's driver entry under the registry's network class key and returns the facts
 * that pass strict filters. QueryWiFiDriverMetadata collects the subkey names, then opens them one
 * by one until NetCfgInstanceId equals the adapter's GUID. Provider, version and date go through
 * the filters, and the entry's device instance ID leads to the problem code. A failed step gives
 * empty or unknown fields and no error.
 */
#include "modernhotspot/winrt/driver_metadata.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "base/text.h"
#include "base/wide_string.h"
#include "modernhotspot/winrt/guid_text.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/setupapi.h"

namespace vx::modernhotspot::winrt {
namespace {

constexpr std::string_view kNetworkClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

// True for an empty text, which is why the callers test for that themselves.
bool AllOf(std::string_view s, bool (*allowed)(char)) {
  for (char c : s) {
    if (!allowed(c)) return false;
  }
  return true;
}

// A string value of the key; a missing one (or one of another type) reads
// as empty.
std::string StringValue(win::HKEY key, std::string_view name) {
  win::WinResult<win::RegValue> v = win::RegQueryValueExW(key, name);
  if (!v.ok() || (v.value.type != win::REG_SZ && v.value.type != win::REG_EXPAND_SZ)) return {};
  return v.value.text;
}

std::string_view StripBraces(std::string_view s) {
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string BoundedDriverProvider(std::string_view text) {
  std::string s = ToLowerAscii(TrimSpace(text));
  // Lower-casing has to come first, as the check admits no capitals. Bytes outside ASCII are not
  // admitted either, so a provider name holding one is dropped whole.
  bool ok = !s.empty() && s.size() <= 128 && AllOf(s, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '.' ||
           c == '-';
  });
  return ok ? s : std::string();
}

std::string BoundedDriverVersion(std::string_view text) {
  std::string_view s = TrimSpace(text);
  // The length is that of the trimmed text. "10.0.1" passes, while "10.0b" gives an empty string
  // and not a shortened version.
  bool ok = !s.empty() && s.size() <= 40 && AllOf(s, [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
  });
  return ok ? std::string(s) : std::string();
}

std::string NormalizedDriverDate(std::string_view text) {
  std::string_view s = TrimSpace(text);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Runs one step past the last character so that the final field is closed without a separator
  // after it. For "6-21-2006" the fields end at 1, 4 and 9, the text's length, and the result is
  // "2006-06-21".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-' || s[i] == '/' || s[i] == '.') {
      if (i > start) fields.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (fields.size() != 3) return {};
  int values[3];
  for (int k = 0; k < 3; ++k) {
    std::string_view f = fields[static_cast<std::size_t>(k)];
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), values[k]);
    // The number must fill its whole field: "21a" stops early and is refused, and a value too
    // large for an int fails through `ec`.
    if (ec != std::errc() || end != f.data() + f.size()) return {};
  }
  int month = values[0], day = values[1], year = values[2];
  // The ranges also bound the output: four, two and two digits with two dashes make ten
  // characters, which fit the buffer with their terminator.
  if (year < 2000 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

ProblemCode DeviceProblemCode(std::string_view instance_id) {
  if (TrimSpace(instance_id).empty() || CheckWideString(instance_id)) return {};
  win::DEVINST node = 0;
  if (win::CM_Locate_DevNodeW(&node, instance_id, win::CM_LOCATE_DEVNODE_NORMAL) !=
      win::CR_SUCCESS) {
    return {};
  }
  win::ULONG status = 0, problem = 0;
  if (win::CM_Get_DevNode_Status(&status, &problem, node, 0) != win::CR_SUCCESS) return {};
  // `known` separates a code of 0 that was really read from the 0 of a failed lookup.
  return {problem, true};
}

DriverMetadata QueryWiFiDriverMetadata(const win::GUID& adapter) {
  win::WinResult<win::HKEY> cls =
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kNetworkClassKey, 0, win::KEY_ENUMERATE_SUB_KEYS);
  if (!cls.ok()) return {};
  win::UniqueHkey class_key(cls.value);
  std::vector<std::string> names;
  for (win::DWORD i = 0;; ++i) {
    win::WinResult<std::string> name = win::RegEnumKeyExW(class_key.get(), i);
    if (name.error == win::ERROR_NO_MORE_ITEMS) break;
    // Any error but the end of the list abandons the lookup, so a partly read list is not
    // searched.
    if (!name.ok()) return {};
    names.push_back(name.value);
  }
  class_key.reset();
  // Both sides of the comparison are brought to lower case without braces, because WindowsGUIDText
  // gives upper case in braces.
  std::string target = CanonicalGUIDText(WindowsGUIDText(adapter));
  for (const std::string& name : names) {
    win::WinResult<win::HKEY> sub =
        win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, std::string(kNetworkClassKey) + "\\" + name, 0,
                           win::KEY_QUERY_VALUE);
    // One entry that cannot be opened does not end the search; the adapter's own may still follow.
    if (!sub.ok()) continue;
    win::UniqueHkey entry(sub.value);
    // The string from StringValue lives until the end of this statement, so the view from
    // StripBraces is still valid while ToLowerAscii reads it. Storing that view in a variable
    // would leave it dangling. A missing value gives "", which never equals the target.
    std::string id = ToLowerAscii(StripBraces(StringValue(entry.get(), "NetCfgInstanceId")));
    if (id != target) continue;
    std::string provider = StringValue(entry.get(), "ProviderName");
    std::string version = StringValue(entry.get(), "DriverVersion");
    std::string date = StringValue(entry.get(), "DriverDate");
    std::string instance = StringValue(entry.get(), "PnPInstanceId");
    // The values are copies by now, so the key need not stay open during the device query.
    entry.reset();
    ProblemCode problem = DeviceProblemCode(instance);
    return {BoundedDriverProvider(provider), BoundedDriverVersion(version),
            NormalizedDriverDate(date), problem.code, problem.known};
  }
  return {};
}

}  // namespace vx::modernhotspot::winrt
