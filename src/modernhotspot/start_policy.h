// One start of the hotspot and its recovery policy: which platform answers
// earn exactly one more Start, how every start's trace is completed, and
// which error code a failed start's status stands for.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "modernhotspot/error_codes.h"
#include "modernhotspot/journal_store.h"
#include "modernhotspot/platform.h"

namespace vx::modernhotspot {

// The recovery action for a failed start's status; "none" for any other.
WinRTAction StartActionForStatus(const WinRTStatus& status);
// The error code a failed start's status stands for; "start_failed" for
// any other (success included).
ErrorCode OperationStatusCode(const WinRTStatus& status);

// The first OpError's code, "start_failed" when there is none.
ErrorCode StartFailureCode(const Error& err);

// The first OpError's failure layer when it has one; "wait" for a
// deadline or a cancellation; "result" otherwise (also without an error).
OperationFailureLayer FailureLayerForError(const Error& err);

// The start's trace with every default filled: the error's own trace when
// it carries one, else the result's; the request's generation; "unknown"
// and "none" where empty; the status derived from the operation status.
WinRTOperationTrace NormalizedStartTrace(const Error& err, const Request& request,
                                         const StartResult& result);
// The same for a start that gave nothing: layer "wait".
WinRTOperationTrace UnavailableStartTrace(const Request& request);

// None for a proven success; else an OpError of phase "start" whose code
// is the error's own, refined by the status table when it is empty or
// "start_failed", carrying the result's trace.
Error NormalizeStartError(const Error& err, const StartResult& result);

// A hotspot already on is never taken over: the journal is read once more
// (its failure only joins the cause) and the start fails "foreign_hotspot".
StartAnswer ResolveAlreadyOn(JournalStore& journal, const Error& start_error, StartResult result);

// The worker's whole job: one Start, and one more after the platform has
// prepared the recovery for a retryable status.
StartAnswer StartWithRecoveryPolicy(const Context& ctx, Platform& platform, JournalStore& journal,
                                    const Request& request);

// Whole milliseconds since `start` at `now`, truncated, 0 when negative, at
// most 600000.
int64_t BoundedElapsedMilliseconds(SteadyTime start, SteadyTime now);

}  // namespace vx::modernhotspot
