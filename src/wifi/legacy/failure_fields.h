// The status code and attempt count a legacy failure shows: its preflight
// reason, its pre-heal code and tries, or its hosted-network start reason
// and start tries.
#pragma once

#include "base/error.h"
#include "wifi/controller/options.h"

namespace vx::wifi {

// `start_attempted`: the start try the attempt got to.
LegacyFailureFields LegacyFailureFieldsOf(const Error& err, int start_attempted);

}  // namespace vx::wifi
