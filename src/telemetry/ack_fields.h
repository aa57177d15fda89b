// Reading the service's acknowledgements: both uploads' answers share the
// rules for their "ok" flag and their counts.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace vx::telemetry {

// "ok" as a boolean; absent or null reads as false. False when it is of
// another type, which makes the whole answer invalid.
bool ReadAckOk(const nlohmann::json& object, bool* out);

// A JSON integer in the signed 64-bit range; absent or null leaves `out`
// as it is (zero). False for another type, a fraction included.
bool ReadAckCount(const nlohmann::json& object, const char* key, int64_t* out);

}  // namespace vx::telemetry
