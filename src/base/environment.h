// Environment variables as the data-folder look-ups read them.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// The variable's value; "" when it is not set.
std::string EnvironmentValue(std::string_view name);

}  // namespace vx
