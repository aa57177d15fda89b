// One helper child from start to end: the running program started again,
// hidden, suspended until it is in a kill-on-close job, its standard
// output captured (bounded) and its exit awaited within a limit; past the
// limit it is terminated and reaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/mailbox.h"
#include "base/result.h"
#include "win/handles.h"

namespace vx::winnet {

struct NativeHelperTimings {
  // How long termination waits for the child's exit, once after ending
  // its job and once more after ending the process itself.
  SteadyDuration reap_wait = std::chrono::seconds(2);
  // In place of the helper's own default limit; a context deadline still
  // shortens it. For tests whose children start slowly on a loaded machine.
  std::optional<std::chrono::milliseconds> limit;
};

// How a child ended, as its waiting task saw it.
struct NativeHelperEnd {
  std::string output;  // at most kMaxReplyBytes + 1 bytes
  Error wait_result;   // none for a clean exit with code 0
  std::uint32_t exit_code = 0;
};

struct NativeHelperExchange {
  bool exited = false;  // it exited within its limit
  bool reaped = false;  // it did not, and was terminated and reaped
  // When it exited or was reaped:
  std::string output;
  Error wait_result;
  std::uint32_t exit_code = 0;
  // When it did not exit in time: the deadline-exceeded error, or the
  // context's own error when the context ended first.
  Error stopped_by;
};

// A new unnamed job whose only limit is to kill its processes when its
// last handle closes.
Result<win::UniqueHandle> NewKillOnCloseJob();
Error AssignProcessToJob(win::HANDLE job, win::HANDLE process);

// Ends the job's processes, waits for the child's end from `ends`, then
// ends the child directly and waits once more. The end, or nullopt when
// the child could not be reaped.
std::optional<NativeHelperEnd> TerminateAndReapNativeHelper(win::HANDLE job, win::HANDLE process,
                                                            Mailbox<NativeHelperEnd>& ends,
                                                            const NativeHelperTimings& timings);

// Runs this program with `arguments` (the helper argument first) and
// waits up to `limit` plus the parent's margin. Start-up failures are
// "<name> executable: ...", "<name> job: ...", "<name> start: ..." and
// "<name> assign job: ..." (name: "ics helper", ...). The job is closed
// before this returns, which ends whatever still runs in it; a child that
// could not be reaped is not waited for.
Result<NativeHelperExchange> ExchangeWithNativeHelper(const Context& ctx, std::string_view name,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds limit,
                                                      const NativeHelperTimings& timings);

}  // namespace vx::winnet
