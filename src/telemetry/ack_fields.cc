/*
 * Reads optional fields of an acknowledgement. The returned bool says whether the field was
 * acceptable, not what it held; an absent or null one leaves the output alone, so callers set it
 * beforehand.
 */
#include "telemetry/ack_fields.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace vx::telemetry {

bool ReadAckOk(const nlohmann::json& object, bool* out) {
  auto it = object.find("ok");
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool ReadAckCount(const nlohmann::json& object, const char* key, int64_t* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Tested first because is_number_integer also holds for unsigned values, and 9223372036854775808
  // would turn negative in an int64_t.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

}  // namespace vx::telemetry
