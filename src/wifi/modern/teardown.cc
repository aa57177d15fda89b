// Undoing a Mobile Hotspot attempt in its fixed order: the hotspot stopped
// and proven off, the engine stopped, the TUN adapters it left removed,
// the pins and journal released, then the journal's recovery run again as
// the proof. The first failure ends the teardown and keeps everything
// after it, so the next teardown (or the offline recovery, from the
// journal) starts again from the first stage still due.
#include <optional>

#include "modernhotspot/op_error.h"
#include "wifi/controller/controller.h"
#include "wifi/modern/cleanup_steps.h"

namespace vx::wifi {
namespace {

std::string OpCode(const Error& err) { return modernhotspot::ErrorCodeOf(err).str(); }

// The session's state read on a fresh context of its own.
Result<modernhotspot::Snapshot> StatusModernSession(ModernControllerSession& session,
                                                    SteadyDuration limit) {
  auto [ctx, cancel] = WithTimeout(Context(), limit);
  return session.Status(ctx);
}

// An empty state is recorded as kStateUnknown, so the diagnostics never carry a blank one.
modernhotspot::OperationalState KnownState(const modernhotspot::OperationalState& state) {
  return state.empty() ? modernhotspot::OperationalState(modernhotspot::kStateUnknown) : state;
}

bool KnownRadio(const modernhotspot::RadioState& radio) {
  return !radio.empty() && radio != modernhotspot::kRadioUnknown;
}

// What the cleanup diagnostics are told, when they are kept at all.
class CleanupRecord {
 public:
  explicit CleanupRecord(std::optional<modernhotspot::WinRTOperationCleanup> record)
      : record_(std::move(record)) {}
  bool kept() const { return record_.has_value(); }
  // Does not check for a record: ask kept() first. Step and Completed check for themselves.
  modernhotspot::WinRTOperationCleanup* operator->() { return &*record_; }
  // Each step at most once.
  void Step(std::string_view step) {
    if (!record_) return;
    for (const modernhotspot::CleanupStep& s : record_->stop_steps) {
      if (s.str() == step) return;
    }
    record_->stop_steps.emplace_back(step);
  }
  // Empty when no record is kept, which makes the caller emit no cleanup event.
  std::optional<modernhotspot::WinRTOperationCleanup> Completed() {
    if (record_) record_->stop_steps = CompleteModernCleanupSteps(record_->stop_steps);
    return record_;
  }

 private:
  std::optional<modernhotspot::WinRTOperationCleanup> record_;
};

}  // namespace

// Copies the attempt's state under mu_, then works without that lock, since the stages can take
// long. The members are cleared only after the last stage, so a failed call leaves them for the
// next one. If the engine fails to stop, for example, the next call still finds the session and
// start flag and asks for the hotspot stop again before it retries the engine.
ModernTeardownOutcome Controller::TeardownModernAttempt(std::string_view reason) {
  std::shared_ptr<ModernControllerSession> session;
  std::shared_ptr<ModernPreparedAttempt> prepared;
  bool start_called = false;
  bool recovery_failed = false;
  bool engine_touched = false;
  std::optional<modernhotspot::WinRTOperationCleanup> kept;
  {
    std::lock_guard lock(mu_);
    // A repeated call after a complete teardown returns an empty outcome and emits nothing.
    if (torn_) return {};
    session = modern_session_;
    prepared = modern_prepared_;
    start_called = modern_start_called_;
    recovery_failed = modern_recovery_failed_;
    engine_touched = modern_engine_touched_;
    // The record is kept only for a trace with a non-zero generation. Both states begin as unknown
    // because either status read below may fail or not take place.
    if (modern_telemetry_v2_ && modern_operation_trace_ &&
        modern_operation_trace_->operation_generation != 0) {
      kept = modernhotspot::WinRTOperationCleanup{
          .tethering_pre_state = modernhotspot::kStateUnknown,
          .tethering_post_state = modernhotspot::kStateUnknown,
          .owned_by_us = modern_operation_trace_->cleanup.owned_by_us};
    }
  }
  CleanupRecord record(std::move(kept));
  ModernTeardownOutcome out;
  // Every exit from here on goes through this, so the cleanup event is emitted after a failure
  // too, with the steps reached so far.
  auto finish = [&](Error err) {
    out.error = std::move(err);
    if (std::optional<modernhotspot::WinRTOperationCleanup> cleanup = record.Completed()) {
      EmitModernCleanupV2(out.error, *cleanup);
    }
    return out;
  };
  const ControllerLimits& limits = opts_.seams.limits;

  // Refuses before any stage runs. The flag is not cleared here, so calling the teardown again
  // does not get past this point by itself.
  if (recovery_failed) {
    return finish(MakeError("modern_recovery_incomplete",
                            "modern recovery 未完成，拒绝覆盖其 journal/ownership"));
  }

  // A start that returned no session leaves nothing to stop through; the teardown then goes on
  // with the engine, and hotspot_stopped stays false.
  if (start_called && session) {
    modernhotspot::RadioState pre_radio = modernhotspot::kRadioUnknown;
    std::optional<int64_t> pre_matches;
    // These reads serve the diagnostics only: a failed one is noted as a step and does not hold up
    // the stop.
    if (record.kept()) {
      Result<modernhotspot::Snapshot> pre = StatusModernSession(*session, limits.modern_status);
      if (!pre.ok()) {
        record.Step("status_pre_fail");
      } else {
        record.Step("status_pre_ok");
        record->tethering_pre_state = KnownState(pre->operational_state);
        pre_radio = pre->radio_state;
        pre_matches = pre->wifi_match_count;
      }
    }
    const SteadyTime started = Now();
    Error stop;
    {
      // A new context, so a cancelled attempt cannot cut its own cleanup short. The limit covers
      // this call alone; the status read after it has its own.
      auto [ctx, cancel] = WithTimeout(Context(), limits.modern_stop);
      stop = session->StopTethering(ctx);
    }
    // Read before the stop's result is looked at, so a failed stop also records the state it left.
    if (record.kept()) {
      Result<modernhotspot::Snapshot> post = StatusModernSession(*session, limits.modern_status);
      if (!post.ok()) {
        record.Step("status_post_fail");
      } else {
        record.Step("status_post_ok");
        record->tethering_post_state = KnownState(post->operational_state);
        // A change counts only between two known radio states; a failed first read leaves
        // pre_radio unknown and gives false.
        record->radio_changed = KnownRadio(pre_radio) && KnownRadio(post->radio_state) &&
                                pre_radio != post->radio_state;
        // Without a first count this is false; a count of 1 before and 2 after gives true.
        record->adapter_changed = pre_matches && *pre_matches != post->wifi_match_count;
      }
    }
    if (stop) {
      record.Step("stop_tethering_fail");
      EmitControllerOperation("modern_stop_tethering", "failed", OpCode(stop), stop, started);
      return finish(Wrap(stop, "停止 Mobile Hotspot/确认 Off 失败（保留 TUN+pins）"));
    }
    record.Step("stop_tethering_ok");
    EmitControllerOperation("modern_stop_tethering", "ok", "", {}, started);
    out.hotspot_stopped = true;
  }

  // The flag is set before the configuration is prepared, so an attempt that failed in that step
  // passes through here as well.
  if (engine_touched) {
    std::shared_ptr<Canceller> runtime;
    {
      std::lock_guard intent(intent_mu_);
      // Taken out under the lock and cancelled outside it. The member is left null, so a later
      // teardown does not cancel twice and goes straight to stopping the engine.
      runtime = std::move(runtime_cancel_);
    }
    if (runtime) runtime->Cancel();
    const SteadyTime started = Now();
    if (Error down = DownEngineModern()) {
      record.Step("engine_down_fail");
      EmitControllerOperation("modern_engine_down", "failed", "engine_down", down, started);
      return finish(Wrap(down, "Mobile Hotspot Off 后停止数据面失败（保留 pins/journal）"));
    }
    record.Step("engine_down_ok");
    EmitControllerOperation("modern_engine_down", "ok", "", {}, started);
    // Runs only once the engine is down, as the adapters belong to it until then.
    const winnet::StaleTunCleanup stale = m_->CleanupStaleTun(opts_.tun_prefix);
    if (stale.error) {
      record.Step("stale_tun_cleanup_fail");
      return finish(Wrap(stale.error, "停止数据面后清理 TUN 失败（保留 pins/journal）"));
    }
    record.Step("stale_tun_cleanup_ok");
    if (!stale.adapters.empty() && tel_) {
      tel_.Emit("teardown_cleanup", telemetry::kResultOk, "", "", {},
                telemetry::Extra{{"stale_tun", stale.adapters.size()}});
    }
  }

  {
    const SteadyTime started = Now();
    // No limit of its own: the pins and journal go however long it takes.
    Error released;
    // False when the attempt failed before its pins were prepared. The release event is still
    // reported as "ok", but no release step is recorded.
    const bool owned = session || prepared;
    // The session takes precedence and the prepared attempt is then not released separately.
    // Without a session, a failed start leads to Release, and an engine failure before the start
    // leads to Abort.
    if (session) {
      released = session->Release(Context());
    } else if (prepared) {
      released = start_called ? prepared->Release(Context()) : prepared->Abort(Context());
    }
    if (released) {
      record.Step("release_pins_fail");
      EmitControllerOperation("modern_release_pins", "failed", OpCode(released), released, started);
      return finish(Wrap(released, "释放 modern pins/journal 失败"));
    }
    if (owned) record.Step("release_pins_ok");
    EmitControllerOperation("modern_release_pins", "ok", reason, {}, started);
  }

  // Without a backend the attempt ended at its first check, so there is no journal to prove.
  if (modern_) {
    auto [ctx, cancel] = WithTimeout(Context(), limits.modern_journal_proof);
    if (Error proof = modern_->Recover(ctx)) {
      record.Step("journal_verify_fail");
      return finish(Wrap(proof, "modern journal 最终恢复证明失败"));
    }
    record.Step("journal_verify_ok");
  }

  {
    // Reached only when every stage due has succeeded. Setting torn_ together with the resets
    // under one lock keeps another caller from seeing a half-cleared attempt.
    std::lock_guard lock(mu_);
    modern_prepared_.reset();
    modern_session_.reset();
    modern_engine_touched_ = false;
    modern_start_called_ = false;
    tun_idx_ = 0;
    torn_ = true;
    st_.hotspot_on = false;
    st_.ics_bound = false;
  }
  return finish({});
}

}  // namespace vx::wifi
