// Form bodies ("application/x-www-form-urlencoded") as the service reads
// them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::devservice {

// The fields in order; '+' is a space and %XX a byte. A malformed escape
// is kept as written; a pair without '=' has an empty value.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body);

}  // namespace vx::devservice
