// Whether the process runs with a package identity.
#pragma once

#include <string>

#include "base/result.h"

namespace vx::modernhotspot::winrt {

struct PackageIdentity {
  bool packaged = false;
  std::string package_full_name;
};

// Unpackaged (the normal case here): not packaged, an empty name, no
// error. Errors: "GetCurrentPackageFullName(size): <Windows error>",
// "GetCurrentPackageFullName: <Windows error>".
Result<PackageIdentity> ReadPackageIdentity();

}  // namespace vx::modernhotspot::winrt
