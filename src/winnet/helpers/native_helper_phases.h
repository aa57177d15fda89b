// Where a helper's work stopped: each helper's fixed phase names, the
// tracker its work reports to, and the error records that carry a phase
// from the sharing and firewall code to the reply and to telemetry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::winnet {

// The phase names, numbered from 1 in this order (0 is no phase).
inline constexpr std::string_view kTunCleanupPhases[] = {"enumerate", "remove", "verify"};
inline constexpr std::string_view kHNetSharePhases[] = {
    "com_init",         "manager_create",   "manager_query",  "sharing_installed",
    "enum_connections", "connection_props", "sharing_config", "sharing_enabled"};
inline constexpr std::string_view kFirewallPhases[] = {
    "com_init",      "policy_create", "policy_query", "rules",  "remove", "rule_create",
    "rule_property", "add",           "enum",         "verify", "release"};
inline constexpr std::string_view kLegacyIPv6Phases[] = {"journal", "write", "verify"};

bool IsPhaseOf(std::span<const std::string_view> phases, std::string_view name);

// How a helper's work reports the step it is about to take.
using PhaseSetter = std::function<void(std::string_view)>;

// The phase a helper's work has reached: written by the work's task, read
// by the helper's main task when the time limit passes.
class PhaseTracker {
 public:
  explicit PhaseTracker(std::span<const std::string_view> phases) : phases_(phases) {}
  PhaseTracker(const PhaseTracker&) = delete;
  PhaseTracker& operator=(const PhaseTracker&) = delete;

  // A name of another table, or the empty one, leaves the phase as it is.
  void Set(std::string_view name);
  // "" while no phase is set.
  std::string_view Phase() const;

 private:
  std::span<const std::string_view> phases_;
  std::atomic<std::uint32_t> value_{0};
};

class TunCleanupPhaseTracker : public PhaseTracker {
 public:
  TunCleanupPhaseTracker() : PhaseTracker(kTunCleanupPhases) {}
};
class HNetSharePhaseTracker : public PhaseTracker {
 public:
  HNetSharePhaseTracker() : PhaseTracker(kHNetSharePhases) {}
};
class FirewallPhaseTracker : public PhaseTracker {
 public:
  FirewallPhaseTracker() : PhaseTracker(kFirewallPhases) {}
};
class LegacyIPv6PhaseTracker : public PhaseTracker {
 public:
  LegacyIPv6PhaseTracker() : PhaseTracker(kLegacyIPv6Phases) {}
};

// A sharing (HNetCfg) failure with the step it happened in. Its text is
// "HNetShare failed: phase=<phase>", the phase shown only when it is one
// of the sharing phases; the failure itself is the cause.
class HNetSharePhaseError final : public ErrorDetail {
 public:
  explicit HNetSharePhaseError(std::string phase) : phase(std::move(phase)) {}
  const std::string phase;
};

// A firewall helper failure with its phase: "firewall helper failed:
// phase=<phase>", the phase shown only when it is a firewall phase.
class NativeFirewallPhaseError final : public ErrorDetail {
 public:
  explicit NativeFirewallPhaseError(std::string phase) : phase(std::move(phase)) {}
  const std::string phase;
};
Error MakeNativeFirewallPhaseError(std::string_view phase, const Error& cause);

// Marks `err` with a sharing phase (kept only if it is one). An error that
// already carries a sharing phase comes back unchanged: the innermost
// phase wins. An ok error stays ok.
Error WrapHNetSharePhase(std::string_view phase, const Error& err);

// The phase of the first sharing phase record in the chain when it is a
// sharing phase, else "".
std::string HNetSharePhaseOf(const Error& err);

}  // namespace vx::winnet
