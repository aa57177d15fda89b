// Reading a simulated machine's files the way tests compare them.
#pragma once

#include <string>
#include <string_view>

#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::testing {

// The "D:..." part of an object's descriptor ("" when it has none).
inline std::string DaclOf(std::string_view path) {
  std::string sddl = win::sim::SecuritySddl(path);
  auto at = sddl.find("D:");
  return at == std::string::npos ? std::string() : sddl.substr(at);
}

// The owner as SDDL writes it ("BA"; "" when there is none). SIDs hold no
// ':', so the owner ends where the next part's letter and colon begin.
inline std::string OwnerOf(std::string_view path) {
  std::string sddl = win::sim::SecuritySddl(path);
  if (!sddl.starts_with("O:")) return {};
  auto next = sddl.find(':', 2);
  return next == std::string::npos ? sddl.substr(2) : sddl.substr(2, next - 3);
}

}  // namespace vx::testing
