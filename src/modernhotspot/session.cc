/*
 * Holds one attempt's outcome for callers while the backend's run task drives the hotspot. A stop
 * is just a signal: the run task answers it through MarkOff, which wakes StopTethering and
 * Release, and a successful Release ends in Finish. Both outcomes are written under mu_ before
 * their signal closes, so a woken waiter reads a settled value.
 */
#include "modernhotspot/session.h"

#include <tuple>

#include "modernhotspot/backend.h"
#include "modernhotspot/op_error.h"

namespace vx::modernhotspot {

Session::Session(std::shared_ptr<Backend> backend, uint64_t generation, std::string attempt_id,
                 Request request)
    : backend_(backend),
      generation_(generation),
      attempt_id_(std::move(attempt_id)),
      request_(std::move(request)) {
  // Derived from the backend's life context, so the end of that life ends the run task's wait as a
  // stop request does.
  std::tie(stop_ctx_, stop_cancel_) = WithCancel(backend->life_ctx_);
}

Stage Session::stage() const {
  std::lock_guard lk(mu_);
  return stage_;
}

void Session::SetStage(const Stage& stage) {
  std::lock_guard lk(mu_);
  stage_ = stage;
}

void Session::MarkOff(const Error& err, const Stage& stage) {
  {
    std::lock_guard lk(mu_);
    // The first fate stands: a later call changes neither the error nor the stage.
    if (off_finished_) return;
    off_finished_ = true;
    off_err_ = err;
    stage_ = stage;
  }
  off_done_.Close();
}

void Session::Finish(const Error& err, const Stage& stage) {
  {
    std::lock_guard lk(mu_);
    if (finished_) return;
    finished_ = true;
    final_err_ = err;
    stage_ = stage;
  }
  done_.Close();
  // Never both locks at once: the session's is released first.
  if (auto backend = backend_.lock()) {
    std::lock_guard lk(backend->mu_);
    // Cleared only while it is still this session, so a newer one stays current.
    if (backend->current_.get() == this) backend->current_.reset();
  }
}

Error Session::StopTethering(const Context& ctx) {
  RequestStop();
  if (!off_done_.Wait(ctx)) return ctx.Err();
  std::lock_guard lk(mu_);
  return off_err_;
}

Error Session::Release(const Context& ctx) {
  if (!off_done_.Wait(ctx)) return ctx.Err();
  // Releases run one at a time; a caller that waited here finds finished_ set and does not touch
  // the deleted journal.
  std::lock_guard release(release_mu_);
  {
    std::lock_guard lk(mu_);
    if (finished_) return final_err_;
    // The hotspot is not proven off: its pins stay for Recover.
    if (off_err_) return off_err_;
  }
  auto backend = backend_.lock();
  if (!backend) return MakeOpError(kCodeAttemptActive, kPhaseStop);
  if (Error err = backend->ReleaseOwnedPins(ctx, generation_, request_)) {
    // finished_ stays false, so the next Release tries again.
    SetStage(kStageReleasingPins);
    return err;
  }
  Finish({}, kStageStopped);
  return {};
}

Result<Snapshot> Session::Status(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  auto backend = backend_.lock();
  if (!backend) return MakeOpError(kCodeAttemptActive, kPhaseStop);
  return backend->o_.platform->Status(ctx, request_);
}

Result<std::vector<Client>> Session::Clients(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  auto backend = backend_.lock();
  if (!backend) return MakeOpError(kCodeAttemptActive, kPhaseStop);
  return backend->o_.platform->Clients(ctx, request_);
}

}  // namespace vx::modernhotspot
