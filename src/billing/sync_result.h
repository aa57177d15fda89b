// The deciphered answer of "/traffic/sync".
#pragma once

#include <cstdint>
#include <string>

namespace vx::billing {

struct SyncResult {
  std::string salt;             // "salt": the service's copy of the request's; not compared
  std::string machine_id;       // "machineId"; not compared
  int64_t left_traffic_mb = 0;  // "left_traffic"
  int64_t used_traffic_mb = 0;  // "used_traffic"
};

}  // namespace vx::billing
