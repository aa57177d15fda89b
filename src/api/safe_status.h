// The safe failure status: what a failed connect or recovery reset answers
// in place of the status record. Only a fixed set of keys survives, each
// only with a value from its fixed set, so the answer carries no SSID,
// password, machine identifier, free error text or diagnostics.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vx::api {

// The status records above this size (as JSON text) give {}.
inline constexpr size_t kMaxSafeStatusInput = 1 << 20;

// The failure code the reset's own failure carries besides the catalogue's.
inline constexpr std::string_view kOfflineRecoveryResetFailed = "offline_recovery_reset_failed";

// Of `status` (a status record that should be an object): "backend",
// "step", "configured_mode", "active_mode", "error_code", a whole
// "attempt_count" from 1 to 3 (to 30 beside a legacy pre-heal code),
// "probe_phase" beside "legacy_preheal_probe_failed", and a "fallback"
// that is offered, with its "reason_code" when that is a failure code or a
// step.
nlohmann::ordered_json SafeUpFailureStatus(const nlohmann::ordered_json& status);

// The sets it keeps values from.
bool IsSafeBackend(std::string_view v);
bool IsSafeConnectionMode(std::string_view v);
bool IsSafeStep(std::string_view v);
bool IsSafeFailureCode(std::string_view v);
bool IsLegacyPrehealCode(std::string_view v);
bool IsSafeProbePhase(std::string_view v);

}  // namespace vx::api
