// The hotspot bring-up policy: which backend runs, what a failed Mobile
// Hotspot attempt leaves to a second try or to the legacy hosted network,
// and the proof each of them waits for.
#include "modernhotspot/op_error.h"
#include "wifi/controller/controller.h"
#include "wifi/modern/modern_codes.h"
#include "wifi/modern/retry_wait.h"

namespace vx::wifi {
namespace {

std::string OpCode(const Error& err) { return modernhotspot::ErrorCodeOf(err).str(); }

}  // namespace

Error WaitModernRetry(const Context& ctx, SteadyDuration delay) {
  if (delay <= SteadyDuration::zero()) return ctx.Err();
  if (ctx.Wait(delay)) return ctx.Err();
  return {};
}

Error Controller::RunLegacyAttempt(const Context& ctx, bool handoff) {
  const SteadyTime started = Now();
  Error result;
  if (handoff && steps_.preheal_legacy_handoff) result = steps_.preheal_legacy_handoff(ctx);
  if (!result) {
    result = steps_.bring_up_legacy ? steps_.bring_up_legacy(ctx)
                                    : MakeError("legacy_unavailable", "传统热点启动不可用");
  }
  std::string step;
  {
    std::lock_guard lock(mu_);
    step = attempt_step_;
  }
  EmitControllerOperation("legacy_attempt", result ? "failed" : "ok", step, result, started);
  return result;
}

Error Controller::BringUp(const Context& ctx) {
  AttemptBackend backend;
  {
    std::lock_guard lock(mu_);
    backend = active_backend_;
  }
  if (backend != kAttemptModern) return RunLegacyAttempt(ctx, /*handoff=*/false);

  Error failed = BringUpModernAttempt(ctx);
  if (!failed) return {};
  // Each failed attempt is undone before anything else is decided; only
  // the first clean teardown of a connect asks for its snapshot.
  auto tear_down = [&](std::string_view reason) {
    ModernTeardownOutcome torn = steps_.teardown_modern(reason);
    if (!torn.error) EmitRouteSnapshotAsync("modern_cleanup_complete", "stop_complete", {});
    return torn.error;
  };
  auto cancelled = [&] { return ctx.Done() || ExplicitCancelRequested(); };
  Error torn = tear_down("modern_start_failed");
  Error joined = Join({failed, torn});
  if (cancelled()) return joined;

  if (ModernProfileRetryEligible(failed) && !torn) {
    if (Error proof = VerifyModernCleanForFallback(ctx)) {
      return Join({joined, Wrap(proof, "modern transient retry 清理证明失败")});
    }
    const std::string code = OpCode(failed);
    FinishAttemptEvent("failed", code, failed);
    BeginAttempt(kAttemptModern);
    EmitControllerOperation("modern_retry", "start", code, {}, Now());
    if (Error waited = WaitModernRetry(ctx, modern_retry_delay_)) return Join({joined, waited});
    Error retried = BringUpModernAttempt(ctx);
    if (!retried) return {};
    const Error retry_torn = tear_down("modern_retry_failed");
    joined = Join({joined, retried, retry_torn});
    if (cancelled()) return joined;
    failed = retried;
    torn = retry_torn;
  }

  if (backend_mode_ != kBackendAuto || !ModernFallbackEligible(failed) || torn) return joined;
  if (Error proof = VerifyModernCleanForFallback(ctx)) {
    return Join({joined, Wrap(proof, "modern fallback 清理证明失败")});
  }
  if (cancelled()) return Join({joined, ctx.Err() ? ctx.Err() : ContextCanceled()});
  // The Mobile Hotspot's errors were reported with its closing event; the
  // result is the legacy attempt's alone.
  const std::string code = OpCode(failed);
  FinishAttemptEvent("failed", code, failed);
  BeginAttempt(kAttemptLegacy);
  EmitControllerOperation("fallback", "start", code, {}, Now());
  return RunLegacyAttempt(ctx, /*handoff=*/true);
}

}  // namespace vx::wifi
