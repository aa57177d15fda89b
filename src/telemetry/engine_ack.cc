/*
 * Parses an answer body as JSON and accepts it only when its counts match the batch exactly.
 */
#include "telemetry/engine_ack.h"

#include <cstdint>

#include "base/json.h"
#include "telemetry/ack_fields.h"

namespace vx::telemetry {

bool IsExactEngineAck(std::string_view body, size_t events) {
  auto doc = ParseJson(body);
  if (!doc.ok() || !doc->is_object()) return false;
  bool ok = false;
  int64_t accepted = 0;
  int64_t rejected = 0;
  if (!ReadAckOk(*doc, &ok) || !ReadAckCount(*doc, "accepted", &accepted) ||
      !ReadAckCount(*doc, "rejected", &rejected)) {
    return false;
  }
  // The sign is tested before the cast, which would turn -1 into a huge unsigned count.
  return ok && accepted >= 0 && static_cast<uint64_t>(accepted) == events && rejected == 0;
}

}  // namespace vx::telemetry
