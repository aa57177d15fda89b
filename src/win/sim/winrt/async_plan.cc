/*
 * Works out an operation's status from its timeline and a given time, keeping no state, so the
 * same inputs give the same answer and nothing has to be updated as time passes. The name
 * functions convert outcome kinds to text and back, both from the one switch in AsyncKindName.
 */
#include "win/sim/winrt/async_plan.h"

#include <stdexcept>
#include <string>

#include "win/sim/core/held_calls.h"

namespace vx::win::sim {

AsyncProgress EvaluateAsync(const AsyncTimeline& t, std::int64_t now_ms) {
  const AsyncPlan& plan = t.plan;
  std::int64_t due = t.created_ms + plan.delay_ms;
  // A cancel counts when it came strictly before the due time and is not later than now. Created
  // at 1000 with a delay of 500, an operation is due at 1500: a cancel at 1499 wins, one at 1500
  // is too late.
  bool cancelled_before_due = t.cancel_ms && *t.cancel_ms < due && *t.cancel_ms <= now_ms;
  AsyncProgress cancelled{Canceled, HRESULT_OPERATION_CANCELLED};
  switch (plan.kind) {
    case AsyncOutcomeKind::kComplete:
      if (cancelled_before_due) return cancelled;
      return now_ms >= due ? AsyncProgress{Completed, S_OK} : AsyncProgress{};
    case AsyncOutcomeKind::kUntilCancelled:
      return t.cancel_ms && *t.cancel_ms <= now_ms ? cancelled : AsyncProgress{};
    case AsyncOutcomeKind::kCompleteDespiteCancel:
      if (t.cancel_ms) {
        // The delay runs from the cancel, not from creation: with a delay of 100, a cancel at 400
        // completes at 500.
        return now_ms >= *t.cancel_ms + plan.delay_ms ? AsyncProgress{Completed, S_OK}
                                                      : AsyncProgress{};
      }
      // Until a cancel arrives this kind waits like kForever, where delay_ms plays no part and
      // kHoldLimit after creation ends the wait.
      [[fallthrough]];
    case AsyncOutcomeKind::kForever: {
      std::int64_t released =
          t.created_ms + std::chrono::duration_cast<std::chrono::milliseconds>(kHoldLimit).count();
      return now_ms >= released ? AsyncProgress{Completed, S_OK} : AsyncProgress{};
    }
    case AsyncOutcomeKind::kCancelledBySystem:
      if (cancelled_before_due || now_ms >= due) return cancelled;
      return {};
    case AsyncOutcomeKind::kError:
      if (cancelled_before_due) return cancelled;
      return now_ms >= due ? AsyncProgress{Error, plan.error_code} : AsyncProgress{};
  }
  return {};
}

const char* AsyncKindName(AsyncOutcomeKind kind) {
  switch (kind) {
    case AsyncOutcomeKind::kComplete:
      return "complete";
    case AsyncOutcomeKind::kUntilCancelled:
      return "until_cancelled";
    case AsyncOutcomeKind::kCompleteDespiteCancel:
      return "complete_despite_cancel";
    case AsyncOutcomeKind::kForever:
      return "forever";
    case AsyncOutcomeKind::kCancelledBySystem:
      return "cancelled_by_system";
    case AsyncOutcomeKind::kError:
      return "error";
  }
  return "complete";
}

AsyncOutcomeKind AsyncKindFromName(const std::string& name) {
  // A new kind must be added to this list as well as to the switch, or its own written name would
  // throw when read back.
  for (AsyncOutcomeKind k : {AsyncOutcomeKind::kComplete, AsyncOutcomeKind::kUntilCancelled,
                             AsyncOutcomeKind::kCompleteDespiteCancel, AsyncOutcomeKind::kForever,
                             AsyncOutcomeKind::kCancelledBySystem, AsyncOutcomeKind::kError}) {
    if (name == AsyncKindName(k)) return k;
  }
  throw std::invalid_argument("unknown asynchronous outcome " + name);
}

}  // namespace vx::win::sim
