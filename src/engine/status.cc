/*
 * Turns a status record into JSON, with the keys in the order of the assignments because
 * ordered_json does not sort them.
 */
#include "engine/status.h"

namespace vx::engine {

nlohmann::ordered_json StatusJson(const Status& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = status.state;
  out["node"] = status.node;
  out["up"] = status.up;
  out["down"] = status.down;
  // The optional is tested, not its number: a known 0 is written as 0.
  out["left_mb"] = status.left_mb ? nlohmann::ordered_json(*status.left_mb) : nullptr;
  out["used_mb"] = status.used_mb ? nlohmann::ordered_json(*status.used_mb) : nullptr;
  out["schema_version"] = status.schema_version;
  if (!status.error.empty()) out["error"] = status.error;
  return out;
}

}  // namespace vx::engine
