#include "telemetry/engine_ack.h"

#include <cstdint>
#include <limits>

#include "base/json.h"

namespace vx::telemetry {
namespace {

// A JSON integer literal in the signed 64-bit range; null as zero.
bool ReadCount(const nlohmann::json& object, const char* key, int64_t* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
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

}  // namespace

bool IsExactEngineAck(std::string_view body, size_t events) {
  auto doc = ParseJson(body);
  if (!doc.ok() || !doc->is_object()) return false;
  bool ok = false;
  if (auto it = doc->find("ok"); it != doc->end() && !it->is_null()) {
    if (!it->is_boolean()) return false;
    ok = it->get<bool>();
  }
  int64_t accepted = 0;
  int64_t rejected = 0;
  if (!ReadCount(*doc, "accepted", &accepted) || !ReadCount(*doc, "rejected", &rejected)) {
    return false;
  }
  return ok && accepted >= 0 && static_cast<uint64_t>(accepted) == events && rejected == 0;
}

}  // namespace vx::telemetry
