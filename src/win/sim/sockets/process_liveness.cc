#include "win/sim/sockets/process_liveness.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vx::win::sim {

std::uint64_t ProcessStartTime(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return 0;
  // "pid (name) state ...": the name may hold spaces and parentheses, so
  // the fields are counted from the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return 0;
  // The state was field 3; the start time is field 22.
  for (int i = 4; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

}  // namespace vx::win::sim
