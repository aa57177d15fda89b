#include "win/environment.h"
#include "win/files.h"
#include "win/sim/core/session.h"

namespace vx::win {

WinResult<std::string> GetTempPathW() {
  {
    sim::Session call = sim::BeginCall("GetTempPathW", "");
    if (call.error()) return {{}, call.error()};
  }
  // The variables are read through their own calls, after the session.
  std::string folder = "C:\\Windows";
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    auto value = GetEnvironmentVariableW(name);
    if (value.ok() && !value.value.empty()) {
      folder = value.value;
      break;
    }
  }
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return {folder, 0};
}

}  // namespace vx::win
