/*
 * Takes the salt from the shared generator of random hexadecimal identifiers.
 */
#include "billing/salt.h"

#include "base/ids.h"

namespace vx::billing {

Result<std::string> Salt16() { return RandomHexId(kHexId32); }

}  // namespace vx::billing
