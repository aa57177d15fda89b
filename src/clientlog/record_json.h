// A record's line in the log file.
#pragma once

#include <string>

#include "clientlog/record.h"

namespace vx::clientlog {

// Compact JSON, keys in the record's field order (attributes by key),
// empty optional fields left out, then one line feed. Only the value types
// validation lets through are written.
std::string EncodeRecordLine(const Record& record);

}  // namespace vx::clientlog
