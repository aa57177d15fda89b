// The outcome of one hosted-network command (configure or force-start) as
// the diagnostics report it, and the run that measures and maps it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vx::winnet {

inline constexpr std::string_view kCommandStatusSuccess = "success";
inline constexpr std::string_view kCommandStatusFailed = "failed";
inline constexpr std::string_view kCommandStatusTimeout = "timeout";

inline constexpr std::string_view kErrorKindNone = "none";
inline constexpr std::string_view kErrorKindTimeout = "timeout";
inline constexpr std::string_view kErrorKindExecFailed = "exec_failed";
inline constexpr std::string_view kErrorKindExitNonzero = "exit_nonzero";
inline constexpr std::string_view kErrorKindOwnershipFailed = "ownership_failed";

// JSON keys "status", "exit_code", "duration_ms", "error_kind".
struct CommandResult {
  std::string status{kCommandStatusSuccess};
  int exit_code = 0;
  std::int64_t duration_ms = 0;
  std::string error_kind{kErrorKindNone};
  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

// The last configure ("set") and force-start ("start"), absent until run.
struct HotspotCommands {
  std::optional<CommandResult> set;
  std::optional<CommandResult> start;
  friend bool operator==(const HotspotCommands&, const HotspotCommands&) = default;
};

// The manager's record of its last start; its lock is held only to clear,
// store or copy, never across a WLAN call.
class HotspotCommandLog {
 public:
  void Clear();
  void StoreSet(const CommandResult& result);
  void StoreStart(const CommandResult& result);
  HotspotCommands Snapshot() const;

 private:
  mutable std::mutex mu_;
  HotspotCommands commands_;
};

struct HotspotCommandOutcome {
  CommandResult result;
  Error error;
};

// Success, or: a deadline → "timeout"/"timeout"; a cancellation →
// "failed"/"exec_failed"; any other → "failed"/"exit_nonzero" with the
// native exit code when the chain has one, else -1. An ok `err` takes the
// context's error: a command that ended after the deadline still failed.
HotspotCommandOutcome NativeHotspotCommandResult(const Context& ctx, Error err,
                                                 std::int64_t duration_ms);

// Runs `command` unless `ctx` has already ended; it is not interruptible
// once begun.
HotspotCommandOutcome RunHotspotWLANOperation(const Context& ctx,
                                              const std::function<Error()>& command);

}  // namespace vx::winnet
