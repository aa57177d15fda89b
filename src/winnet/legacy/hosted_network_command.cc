/*
 * Runs a hosted-network command, times it and maps its error to the status that diagnostics show,
 * with a small locked store for the latest results. The runner passes error and elapsed time to
 * the mapper, which returns both the result and the error itself. Storing the result is left to
 * the caller.
 */
#include "winnet/legacy/hosted_network_command.h"

#include <chrono>

#include "winnet/legacy/wlan_native_error.h"

namespace vx::winnet {

void HotspotCommandLog::Clear() {
  std::lock_guard lock(mu_);
  commands_ = {};
}

void HotspotCommandLog::StoreSet(const CommandResult& result) {
  std::lock_guard lock(mu_);
  commands_.set = result;
}

void HotspotCommandLog::StoreStart(const CommandResult& result) {
  std::lock_guard lock(mu_);
  commands_.start = result;
}

HotspotCommands HotspotCommandLog::Snapshot() const {
  std::lock_guard lock(mu_);
  // The copy is made while the lock is held, so set and start come from the same moment.
  return commands_;
}

HotspotCommandOutcome NativeHotspotCommandResult(const Context& ctx, Error err,
                                                 std::int64_t duration_ms) {
  HotspotCommandOutcome out;
  out.result.duration_ms = duration_ms;
  if (!err) err = ctx.Err();
  if (!err) return out;
  // The general failure is filled in first, and the branches below change only what differs. A
  // native code of 5 gives "failed", "exit_nonzero" and 5; a timeout or cancellation keeps -1.
  out.result.status = std::string(kCommandStatusFailed);
  out.result.exit_code = -1;
  out.result.error_kind = std::string(kErrorKindExitNonzero);
  if (Is(err, DeadlineExceeded())) {
    out.result.status = std::string(kCommandStatusTimeout);
    out.result.error_kind = std::string(kErrorKindTimeout);
  } else if (Is(err, ContextCanceled())) {
    out.result.error_kind = std::string(kErrorKindExecFailed);
  } else if (const NativeExitCoder* coder = As<NativeExitCoder>(err)) {
    out.result.exit_code = coder->NativeExitCode();
  }
  out.error = std::move(err);
  return out;
}

HotspotCommandOutcome RunHotspotWLANOperation(const Context& ctx,
                                              const std::function<Error()>& command) {
  SteadyTime begun = SteadyClock::now();
  // If the context has already ended, the command is skipped and the context's error is mapped
  // instead.
  Error err = ctx.Err();
  if (!err) err = command();
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - begun).count();
  return NativeHotspotCommandResult(ctx, std::move(err), elapsed < 0 ? 0 : elapsed);
}

}  // namespace vx::winnet
