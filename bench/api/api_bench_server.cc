// The control API as the benchmark loads it: serve mode on the address
// given, with the token given, a status record of the size the page polls
// (written to a file too, so another server can serve the same bytes) and
// a connect that holds its connection until the process ends.
//
//   vx-api-bench-server 127.0.0.1:PORT TOKEN STATUS_FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/server.h"
#include "base/json.h"

namespace {

nlohmann::ordered_json StatusRecord() {
  return {{"state", "starting"},
          {"step", "modern_hotspot_start"},
          {"error_code", ""},
          {"backend", "modern"},
          {"configured_mode", "auto"},
          {"active_mode", "hotspot"},
          {"attempt_count", 1},
          {"ssid", "VX-5A3C"},
          {"pass", "40962751"},
          {"clients", 0},
          {"fallback", {{"offered", false}, {"reason_code", ""}, {"step", ""}}},
          {"gateway_setup", nullptr},
          {"engine",
           {{"state", "connecting"},
            {"node", "3f8a9c21d4e5b6a7"},
            {"up", 1048576},
            {"down", 8388608},
            {"left_mb", 20480},
            {"used_mb", 1536},
            {"schema_version", 1}}},
          {"version", "1.9.12"},
          {"machine_id", "4c4c4544-0042-3510-8051-b4c04f4d3332"}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vx-api-bench-server ADDRESS TOKEN STATUS_FILE\n";
    return 2;
  }
  const nlohmann::ordered_json record = StatusRecord();
  {
    std::ofstream out(argv[3], std::ios::binary);
    out << vx::DumpJson(record, {.escape_html = true}) << "\n";
  }
  auto server = vx::api::Server::New(
      argv[1], argv[2],
      [] {
        // Held for the whole run, as a connect attempt holds its request.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        return vx::Error();
      },
      [] { return vx::Error(); }, [&record] { return record; });
  vx::Error err = server->Serve();
  std::cerr << err.text() << "\n";
  return 1;
}
