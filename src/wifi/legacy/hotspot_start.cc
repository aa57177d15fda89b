// The hosted network started as the attempt's own: the runtime-ownership
// journal made and moved to "starting" before each start command, so a
// crash at any point leaves a journal that proves what is ours. A
// transient refusal of an idle hosted network is cleaned up and tried
// again.
#include "wifi/controller/controller.h"
#include "winnet/legacy/legacy_start_error.h"

namespace vx::wifi {

std::pair<SteadyTime, Error> Controller::StartLegacyHotspotOwnedWithRetry(const Context& ctx) {
  SteadyTime started = Now();
  {
    std::lock_guard lock(mu_);
    legacy_hotspot_start_attempted_ = 0;
  }
  const int tries = legacy_hotspot_start_attempts_;
  for (int i = 1; i <= tries; ++i) {
    if (ctx.Done()) return {started, ctx.Err()};
    {
      std::lock_guard lock(mu_);
      legacy_hotspot_start_attempted_ = i;
    }
    if (Error err = PrepareRuntimeOwnershipNow(ctx)) {
      return {started, winnet::NewLegacyHotspotOwnershipError(
                           winnet::kLegacyStartOwnershipPrepareFailed, err)};
    }
    {
      std::lock_guard lock(mu_);
      runtime_owned_ = true;
    }
    EmitHotspotSnapshot("pre_start", "ok", 0);
    if (Error err = m_->MarkRuntimeHotspotStarting()) {
      return {started, winnet::NewLegacyHotspotOwnershipError(
                           winnet::kLegacyStartOwnershipJournalFailed, err)};
    }
    {
      std::lock_guard lock(mu_);
      hotspot_command_attempted_ = true;
    }
    started = Now();
    const Error err = m_->StartHotspotContext(ctx, opts_.ssid, opts_.pass);
    if (!err) return {started, {}};
    if (!winnet::IsLegacyHotspotStartRetryable(err)) return {started, err};
    if (Error cleaned = m_->CleanupRuntimeResidue()) {
      return {started, Join({err, Wrap(cleaned, "热点重试前 ownership 清理失败")})};
    }
    {
      std::lock_guard lock(mu_);
      runtime_owned_ = false;
      hotspot_command_attempted_ = false;
    }
    if (i == tries) return {started, err};
    if (ctx.Wait(legacy_hotspot_start_delay_)) return {started, ctx.Err()};
  }
  return {started, MakeError("legacy hotspot start made no try")};
}

}  // namespace vx::wifi
