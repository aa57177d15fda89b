/*
 * Keeps track of the step a helper has reached and attaches steps to errors. PhaseTracker stores a
 * position in its table instead of text, so one atomic number passes between the threads. Error
 * texts show a phase only if it is in the matching table.
 */
#include "winnet/helpers/native_helper_phases.h"

#include <memory>

#include "base/strcat.h"

namespace vx::winnet {
namespace {

std::string_view Shown(std::span<const std::string_view> phases, std::string_view phase) {
  return IsPhaseOf(phases, phase) ? phase : std::string_view();
}

}  // namespace

bool IsPhaseOf(std::span<const std::string_view> phases, std::string_view name) {
  for (std::string_view p : phases) {
    if (p == name) return true;
  }
  return false;
}

void PhaseTracker::Set(std::string_view name) {
  for (std::size_t i = 0; i < phases_.size(); ++i) {
    if (phases_[i] == name) {
      // Stored one higher than the index, leaving 0 for no phase: "remove" in the TUN table is 2.
      // Relaxed order is enough because the names are constants and no other data depends on the
      // number.
      value_.store(static_cast<std::uint32_t>(i + 1), std::memory_order_relaxed);
      return;
    }
  }
}

std::string_view PhaseTracker::Phase() const {
  std::uint32_t n = value_.load(std::memory_order_relaxed);
  if (n == 0 || n > phases_.size()) return {};
  return phases_[n - 1];
}

Error MakeNativeFirewallPhaseError(std::string_view phase, const Error& cause) {
  // The record keeps the phase as given, even an unknown one; only the text is filtered.
  return WithDetail(std::make_shared<NativeFirewallPhaseError>(std::string(phase)), {},
                    StrCat("firewall helper failed: phase=", Shown(kFirewallPhases, phase)), cause);
}

Error WrapHNetSharePhase(std::string_view phase, const Error& err) {
  if (!err) return {};
  // With "manager_query" marked inside and "com_init" outside, "manager_query" stays. A record
  // whose phase was emptied blocks later marks as well.
  if (As<HNetSharePhaseError>(err) != nullptr) return err;
  std::string_view kept = Shown(kHNetSharePhases, phase);
  return WithDetail(std::make_shared<HNetSharePhaseError>(std::string(kept)), {},
                    StrCat("HNetShare failed: phase=", kept), err);
}

std::string HNetSharePhaseOf(const Error& err) {
  const HNetSharePhaseError* record = As<HNetSharePhaseError>(err);
  return record ? std::string(Shown(kHNetSharePhases, record->phase)) : std::string();
}

}  // namespace vx::winnet
