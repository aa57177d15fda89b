/*
 * Answers whether a code is in the list by a linear scan of kErrorCodes.
 */
#include "modernhotspot/error_codes.h"

#include <algorithm>

namespace vx::modernhotspot {

bool IsListedErrorCode(const ErrorCode& code) {
  return std::any_of(kErrorCodes.begin(), kErrorCodes.end(),
                     [&](const ErrorCodeEntry& e) { return code == e.code; });
}

}  // namespace vx::modernhotspot
