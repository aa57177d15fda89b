// The answer of "/traffic/ureport" (plain JSON, not enveloped).
#pragma once

#include <cstdint>
#include <string>

namespace vx::billing {

struct UreportAck {
  bool ok = false;                 // "ok": must be true
  std::string status;              // "status": must be exactly "ok"
  std::string request_id;          // "requestId": must be the request's
  int64_t accepted = 0;            // "accepted"
  int64_t accepted_traffic = 0;    // "acceptedTraffic": read when "accepted" is 0
  bool duplicate = false;          // "duplicate": the service had this identifier
  bool deduplicated = false;       // "deduplicated": the same under a second key
  int64_t left_traffic_bytes = 0;  // "left_traffic"; not used
  int64_t used_traffic_bytes = 0;  // "used_traffic"; not used
};

}  // namespace vx::billing
