/*
 * Removes sent events from a spool list by counting their encoded forms.
 */
#include <unordered_map>

#include "telemetry/spool.h"

namespace vx::telemetry {

std::deque<SpoolEntry> SubtractEvents(std::deque<SpoolEntry> spool,
                                      const std::vector<Event>& sent) {
  std::unordered_map<std::string, size_t> pending;
  for (const Event& e : sent) ++pending[EncodeEvent(e)];
  std::deque<SpoolEntry> kept;
  for (SpoolEntry& entry : spool) {
    // With two equal entries and one sent, the first is dropped, the count falls to 0 and the
    // second is kept.
    if (auto it = pending.find(entry.json); it != pending.end() && it->second > 0) {
      --it->second;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace vx::telemetry
