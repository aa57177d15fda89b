// The reporter's console lines ("[telemetry] ...") on standard output.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace vx::telemetry {

// Writes `line` (ending in its own line feed) to standard output at once.
void PrintConsoleLine(std::string_view line);

// A value in the plain text form of the console lines: texts bare, lists
// "[a b]", objects "map[k:v k2:v2]" in key order, null "<nil>", floating
// values in shortest form with an exponent from 1e+06 on.
std::string FormatConsoleValue(const nlohmann::json& value);

}  // namespace vx::telemetry
