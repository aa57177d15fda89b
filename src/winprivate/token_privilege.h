// Runs one action with a privilege of the process token enabled, and puts
// the privilege's previous state back afterwards.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace vx::winprivate {

// The token is process-wide, so calls are serialised: two tasks never
// restore each other's privilege state while the other's action runs.
// A token that does not hold the privilege is not detected here; the action
// then fails with its own error.
Error WithTokenPrivilege(std::string_view privilege, const std::function<Error()>& action);

}  // namespace vx::winprivate
