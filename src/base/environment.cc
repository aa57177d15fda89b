/*
 * Reads an environment variable, with any failed look-up giving an empty string.
 */
#include "base/environment.h"

#include "win/environment.h"

namespace vx {

std::string EnvironmentValue(std::string_view name) {
  auto value = win::GetEnvironmentVariableW(name);
  return value.ok() ? value.value : std::string();
}

}  // namespace vx
