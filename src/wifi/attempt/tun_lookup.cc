// The program's TUN adapters as an attempt looks for them: none may exist
// before the engine starts, and exactly one must be up after.
#include "wifi/attempt/tun_match.h"
#include "wifi/controller/controller.h"

namespace vx::wifi {

bool Controller::ProductionTunLookup() const { return !opts_.seams.attempt.find_tun; }

Result<winnet::Adapter> Controller::FindModernTUN(const Context& ctx) {
  if (opts_.seams.attempt.find_tun) return opts_.seams.attempt.find_tun(ctx);
  return FindUniqueUpAdapterRetryContext(ctx, *m_, opts_.tun_prefix, kFindTunTries,
                                         opts_.seams.limits.find_tun_wait);
}

Error Controller::EnsureNoMatchingTUN(const Context& ctx) {
  // A replaced lookup works without real adapters.
  if (!ProductionTunLookup()) return {};
  return wifi::EnsureNoMatchingTUN(ctx, *m_, opts_.tun_prefix);
}

}  // namespace vx::wifi
