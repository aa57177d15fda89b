// The traffic accounting of a connect, as a down sees it: one last usage
// report within the down's limit.
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace vx::engine {

class UsageReport {
 public:
  virtual ~UsageReport() = default;
  // Sends what is pending and the growth since the last report; what is
  // not acknowledged stays in the pending-usage file.
  virtual Error Report(const Context& ctx) = 0;
};

}  // namespace vx::engine
