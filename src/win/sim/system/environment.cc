// The real process environment: children inherit it, as on Windows. Names
// are compared with case, unlike Windows; the programs spell them one way.
#include "win/environment.h"

#include <cstdlib>

#include "win/errors.h"
#include "win/sim/core/env_lock.h"
#include "win/sim/core/session.h"

namespace vx::win {

namespace sim {

std::mutex& EnvironmentMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace sim

WinResult<std::string> GetEnvironmentVariableW(std::string_view name) {
  sim::Session call = sim::BeginCall("GetEnvironmentVariableW", name);
  if (call.error()) return {{}, call.error()};
  std::string key(name);
  if (key.empty() || key.find('\0') != std::string::npos) return {{}, ERROR_ENVVAR_NOT_FOUND};
  std::lock_guard lock(sim::EnvironmentMutex());
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return {{}, ERROR_ENVVAR_NOT_FOUND};
  return {value, 0};
}

DWORD SetEnvironmentVariableW(std::string_view name, const std::string* value) {
  sim::Session call = sim::BeginCall("SetEnvironmentVariableW", name);
  if (call.error()) return call.error();
  std::string key(name);
  if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos ||
      (value != nullptr && value->find('\0') != std::string::npos)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard lock(sim::EnvironmentMutex());
  int rc = value != nullptr ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
  return rc == 0 ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace vx::win
