// Gateway mode's teardown: forwarding first, then the engine and its TUN,
// then the route pins, each only as far as the session's marks say it got.
// A failed step ends the teardown and keeps what it and the later steps
// would undo, so the next teardown resumes there; until one succeeds,
// connects are refused.
#include "wifi/controller/controller.h"
#include "wifi/gateway/setup_values.h"

namespace vx::wifi {

Error Controller::TeardownGateway(std::string_view reason) {
  const SteadyTime started = Now();
  const Error err = TeardownGatewaySteps(reason, started);
  {
    std::lock_guard lock(mu_);
    gateway_cleanup_blocked_ = static_cast<bool>(err);
  }
  if (err) {
    const std::string why = GatewayOperationReason(err);
    EmitControllerOperation("gateway_cleanup", "failed",
                            why.empty() ? "gateway_cleanup_failed" : why, err, started);
    return err;
  }
  return {};
}

Error Controller::TeardownGatewaySteps(std::string_view reason, SteadyTime started) {
  StopDeviceFunnelSampler();
  uint32_t physical_index = 0;
  uint32_t tun_index = 0;
  bool engine_touched = false;
  bool router_owned = false;
  std::shared_ptr<ModernPreparedAttempt> prepared;
  {
    std::lock_guard lock(mu_);
    if (torn_) return {};
    physical_index = gateway_preflight_.physical_if_index;
    tun_index = tun_idx_;
    engine_touched = gateway_engine_touched_;
    prepared = gateway_prepared_;
    router_owned = gateway_router_owned_;
  }

  if (router_owned) {
    if (Error err = gateway_ops_->DisableGatewayRouter(physical_index, tun_index)) {
      return Wrap(err, "停止非热点转发失败（保留 TUN+pins）");
    }
    std::lock_guard lock(mu_);
    gateway_router_owned_ = false;
  }

  std::shared_ptr<Canceller> runtime;
  {
    std::lock_guard intent(intent_mu_);
    runtime = std::move(runtime_cancel_);
  }
  if (runtime) runtime->Cancel();

  if (engine_touched) {
    if (Error err = DownEngineModern()) return Wrap(err, "停止非热点数据面失败（保留 pins）");
    const winnet::StaleTunCleanup cleaned = m_->CleanupStaleTun(opts_.tun_prefix);
    if (cleaned.error) return Wrap(cleaned.error, "停止非热点数据面后清理 TUN 失败（保留 pins）");
    if (!cleaned.adapters.empty()) {
      tel_.Emit("teardown_cleanup", telemetry::kResultOk, "", "", {},
                telemetry::Extra{{"stale_tun", cleaned.adapters.size()}});
    }
  }

  if (prepared) {
    auto [ctx, cancel] = WithTimeout(Context(), opts_.seams.limits.gateway_pins);
    // Released once the engine may have carried traffic over them;
    // aborted when it never started.
    const Error err = engine_touched ? prepared->Release(ctx) : prepared->Abort(ctx);
    if (err) return Wrap(err, "释放非热点 endpoint pins 失败");
    std::lock_guard lock(mu_);
    if (gateway_prepared_ == prepared) gateway_prepared_.reset();
  }

  // Without a pins backend (it failed to build) no connect got this far.
  if (gateway_pins_) {
    auto [ctx, cancel] = WithTimeout(Context(), opts_.seams.limits.gateway_pins);
    if (Error err = gateway_pins_->Recover(ctx)) return Wrap(err, "非热点 pins 最终恢复证明失败");
  }

  {
    std::lock_guard lock(mu_);
    ClearGatewaySessionLocked();
    tun_idx_ = 0;
    torn_ = true;
    st_.gateway_setup = {};
    st_.hotspot_on = false;
    st_.ics_bound = false;
  }
  EmitControllerOperation("gateway_cleanup", "ok", reason, {}, started);
  tel_.Flush();
  return {};
}

void Controller::ClearGatewaySessionLocked() {
  gateway_prepared_.reset();
  gateway_engine_touched_ = false;
  gateway_router_owned_ = false;
  gateway_preflight_ = {};
  gateway_preflight_primed_ = false;
  gateway_candidates_.clear();
  gateway_issued_.clear();
  gateway_candidate_ = 0;
}

}  // namespace vx::wifi
