// Before a second Mobile Hotspot attempt or the legacy one: the proof that
// the first left nothing behind. It changes nothing; the first unmet
// condition is its error and the caller then neither retries nor falls
// back.
#include "base/strcat.h"
#include "wifi/attempt/tun_match.h"
#include "wifi/controller/controller.h"

namespace vx::wifi {

Error Controller::VerifyModernCleanForFallback(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (!torn_ || modern_prepared_ || modern_session_ || modern_engine_touched_ ||
        modern_start_called_ || tun_idx_ != 0) {
      return MakeError("modern_ownership_held", "controller modern ownership 尚未清空");
    }
  }
  // A test's own TUN lookup runs on no real adapters.
  if (!ProductionTunLookup()) return {};
  if (!opts_.seams.attempt.down_engine) {
    const engine::Status engine = eng_->Status();
    if (engine.state != engine::kStateDisconnected) {
      return MakeError("engine_not_disconnected",
                       StrCat("engine state=", engine.state, "，期望 disconnected"));
    }
  }
  // Windows may take a moment to remove the adapter once the engine let
  // it go.
  const SteadyTime deadline = SteadyClock::now() + opts_.seams.limits.cleanup_proof;
  for (;;) {
    Result<std::vector<winnet::Adapter>> adapters = m_->ListAdapters();
    if (!adapters.ok()) return adapters.error();
    if (!FirstMatchingTun(*adapters, opts_.tun_prefix)) return {};
    if (SteadyClock::now() >= deadline) {
      return MakeError("tun_still_present",
                       StrCat("engine.Down 后 TUN ", opts_.tun_prefix, "* 仍存在"));
    }
    if (ctx.Wait(opts_.seams.limits.cleanup_proof_poll)) return ctx.Err();
  }
}

}  // namespace vx::wifi
