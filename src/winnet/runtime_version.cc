#include "winnet/runtime_version.h"

#include "win/version.h"

namespace vx::winnet {

Error ValidateNativeNetworkRuntime() {
  win::RTL_OSVERSIONINFOEXW info;
  if (win::RtlGetVersion(&info) != win::STATUS_SUCCESS) info = {};
  // The minor version is not consulted: Windows 10 and 11 both say 10.0.
  bool new_enough = info.dwMajorVersion > 10 ||
                    (info.dwMajorVersion == 10 && info.dwBuildNumber >= kMinimumWindows10Build);
  if (new_enough) return {};
  return MakeError("Windows 10 1809 (build 17763) or newer is required");
}

}  // namespace vx::winnet
