// The Wi-Fi adapter's driver facts from its network class entry, and its
// device problem code from the configuration manager. Never fails: what
// cannot be read stays empty or unknown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/guid.h"

namespace vx::modernhotspot::winrt {

struct DriverMetadata {
  std::string provider;
  std::string version;
  std::string date;
  std::uint32_t problem_code = 0;
  bool problem_code_known = false;
};

// Trimmed and lower-cased; 1 to 128 bytes of a-z, 0-9, space, '_', '.' and
// '-', else "" (the whole value is dropped).
std::string BoundedDriverProvider(std::string_view text);
// Trimmed; 1 to 40 bytes of 0-9, '.', '-' and '_', else "".
std::string BoundedDriverVersion(std::string_view text);
// Month-day-year split at '-', '/' and '.' (empty fields dropped) as
// "YYYY-MM-DD" when the year is 2000 to 2200, the month 1 to 12 and the day
// 1 to 31; else "".
std::string NormalizedDriverDate(std::string_view text);

struct ProblemCode {
  std::uint32_t code = 0;
  bool known = false;
};
// Of the present device with this instance ID; unknown for a blank ID, one
// holding a NUL, or a device not in the tree.
ProblemCode DeviceProblemCode(std::string_view instance_id);

DriverMetadata QueryWiFiDriverMetadata(const win::GUID& adapter);

}  // namespace vx::modernhotspot::winrt
