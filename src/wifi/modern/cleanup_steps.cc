/*
 * Normalizes the recorded stop steps into a list of fixed length and order, whatever order or
 * repeats they came in; names that fit no slot are dropped.
 */
#include "wifi/modern/cleanup_steps.h"

#include <algorithm>
#include <string>

namespace vx::wifi {

std::vector<modernhotspot::CleanupStep> CompleteModernCleanupSteps(
    const std::vector<modernhotspot::CleanupStep>& recorded) {
  auto has = [&](const std::string& name) {
    return std::any_of(recorded.begin(), recorded.end(),
                       [&](const modernhotspot::CleanupStep& s) { return s.str() == name; });
  };
  std::vector<modernhotspot::CleanupStep> out;
  out.reserve(kModernCleanupSlots.size());
  for (std::string_view slot : kModernCleanupSlots) {
    const std::string ok = std::string(slot) + "_ok";
    const std::string fail = std::string(slot) + "_fail";
    // Success is looked up first: with both "engine_down_fail" and "engine_down_ok" recorded, only
    // the latter is reported.
    if (has(ok)) {
      out.emplace_back(ok);
    } else if (has(fail)) {
      out.emplace_back(fail);
    } else {
      out.emplace_back(std::string(slot) + "_skipped");
    }
  }
  return out;
}

}  // namespace vx::wifi
