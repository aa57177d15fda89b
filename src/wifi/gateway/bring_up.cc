// Gateway mode's bring-up: the device stays on the PC's own LAN with a
// static address whose gateway is the PC, and the PC forwards its IPv4
// traffic from the physical adapter into the proxy engine's TUN. Each step
// sets its attempt step first; a failure is torn down before it returns.
#include "base/strcat.h"
#include "engine/up_error.h"
#include "wifi/attempt/foreign_tun_destinations.h"
#include "wifi/attempt/tun_identity.h"
#include "wifi/controller/controller.h"
#include "wifi/gateway/candidate_pool.h"
#include "wifi/gateway/setup_values.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::wifi {
namespace {

// The reason of the teardown a failed bring-up runs.
constexpr std::string_view kGatewayStartFailed = "gateway_start_failed";

// A gateway error of `code` at stage "validate_input" or `stage`, carrying
// the attempt's preflight.
Error GatewayStepError(std::string_view code, std::string_view stage, const Error& cause,
                       const winnet::GatewayPreflight& preflight) {
  return winnet::WithGatewayPreflight(winnet::NewGatewayStageError(code, stage, cause), preflight);
}

Result<IpAddress> ParsedAddress(std::string_view what, const std::string& text) {
  if (auto a = IpAddress::Parse(text)) return a->Unmap();
  return MakeError(StrCat("invalid ", what, " ", text));
}

// Null is expected here: a primed preflight opens no subscription, and subscribing may have
// failed.
void CloseSubscription(const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription) {
  if (subscription) (void)subscription->Close();
}

}  // namespace

// The steps return early wherever they fail and clean up nothing themselves; every error passes
// through the one teardown here. The teardown's own error is joined to the first one, so neither
// hides the other.
Error Controller::BringUpGateway(const Context& ctx) {
  Error err = BringUpGatewaySteps(ctx);
  if (!err) return {};
  // Also after a cancel: the marks say what the steps so far changed.
  return Join({err, TeardownGateway(kGatewayStartFailed)});
}

// The order matters: leftovers are recovered before the LAN is inspected, routes are snapshotted
// and pinned before the engine starts, and forwarding is enabled only once the TUN's index is
// known. What a step changes is recorded in the controller's fields, because the teardown is
// handed nothing but a reason.
Error Controller::BringUpGatewaySteps(const Context& ctx) {
  SetAttemptStep("gateway_recovery");
  if (Error err = gateway_ops_->RecoverGatewayRouter()) {
    return Wrap(err, "恢复上次非热点转发失败");
  }
  if (Error err = gateway_pins_->Recover(ctx)) {
    return Wrap(err, "恢复上次非热点 endpoint pins 失败");
  }

  // The step is named only on failure, so while this check runs the attempt still shows
  // "gateway_recovery".
  if (Error err = EnsureNoMatchingTUN(ctx)) {
    SetAttemptStep("gateway_tun_preflight");
    return err;
  }

  // Returned without another wrap: the step has already put its own message on each error.
  if (Error err = GatewayPreflightStep(ctx)) return err;

  SteadyTime started = Now();
  SetAttemptStep("fetch_config");
  {
    // Marked before the preparation rather than after it, so a preparation that fails halfway
    // still counts as having touched the engine.
    std::lock_guard lock(mu_);
    gateway_engine_touched_ = true;
  }
  Result<ModernEnginePreparation> prepared = PrepareEngineModern(ctx);
  if (!prepared.ok()) {
    ClassifyEngineStep(prepared.error());
    EmitControllerOperation("gateway_engine_prepare", "failed", engine::CodeOf(prepared.error()),
                            prepared.error(), started);
    return Wrap(prepared.error(), "非热点模式配置准备失败");
  }
  EmitControllerOperation("gateway_engine_prepare", "ok", "", {}, started);

  started = Now();
  SetAttemptStep("foreign_tun_preflight");
  // Needs the endpoints from the preparation, and runs before this attempt starts its own data
  // plane.
  const winnet::ForeignTunInspection foreign = PreflightForeignTUN(ctx, prepared->endpoints);
  if (foreign.error) {
    // Not every error carries a foreign TUN code; without one the event goes out with an empty
    // code and the error itself.
    const auto code = winnet::ForeignTunCodeOf(foreign.error);
    EmitControllerOperation("foreign_tun_preflight", "failed",
                            code ? winnet::ForeignTunCodeName(*code) : std::string_view(),
                            foreign.error, started);
    return Wrap(foreign.error, "第三方 VPN/TUN 网络预检未通过，请关闭相关 VPN 后重试");
  }
  EmitControllerOperation("foreign_tun_preflight", "ok", "", {}, started);

  SetAttemptStep("gateway_physical_routes");
  // Taken while the engine is not yet started: with its TUN up, a lookup could name the TUN
  // instead of the physical way out that the pins need.
  Result<std::vector<modernhotspot::PhysicalRoute>> routes =
      ResolveModernRoutes(ctx, prepared->endpoints);
  if (!routes.ok()) return Wrap(routes.error(), "非热点模式 endpoint 物理出口快照失败");

  SetAttemptStep("gateway_prepare_pins");
  ModernPrepareOutcome pinned = gateway_pins_->Prepare(ctx, {.routes = *routes});
  // The backend rolls a failed pin back itself: nothing of it is kept.
  if (pinned.error) return Wrap(pinned.error, "非热点模式 endpoint pins 准备失败");
  // Neither an error nor an attempt is a broken answer. Going on would start the engine with
  // nothing stored to undo the pins by.
  if (!pinned.attempt) {
    return MakeError("prepare_result_invalid", "非热点模式 endpoint pins 准备失败: 没有 attempt");
  }
  {
    // Stored before the engine starts, so that a failure in any later step finds the pins' attempt
    // in the controller.
    std::lock_guard lock(mu_);
    gateway_prepared_ = pinned.attempt;
  }

  SetAttemptStep("dataplane");
  if (Error err = StartEngineModern(ctx, *prepared)) {
    ClassifyEngineStep(err);
    return Wrap(err, "非热点模式数据面启动失败");
  }

  SetAttemptStep("tun_up");
  Result<winnet::Adapter> tun = FindModernTUN(ctx);
  if (!tun.ok()) {
    return Wrap(tun.error(), StrCat("未找到唯一已启动 TUN(", opts_.tun_prefix, "*)"));
  }
  // The identity proof applies to the production lookup only; with another lookup the adapter
  // found above is taken as it is.
  if (ProductionTunLookup()) {
    if (Error err = ProveTunIdentity(*tun).error) return Wrap(err, "非热点模式 TUN 身份证明失败");
  }
  winnet::GatewayPreflight preflight;
  {
    // The preflight stored by GatewayPreflightStep is copied out under the lock, so the slow
    // forwarding calls below run without holding it.
    std::lock_guard lock(mu_);
    tun_idx_ = tun->index;
    // Before forwarding changes: a failed enable may have changed some.
    gateway_router_owned_ = true;
    preflight = gateway_preflight_;
  }

  started = Now();
  SetAttemptStep("gateway_forwarding");
  // The route snapshot is emitted before returning, because the caller's teardown comes next and
  // may change the routes it should show.
  if (Error err = gateway_ops_->EnableGatewayRouterContext(ctx, preflight, tun->index)) {
    err = winnet::WithGatewayPreflight(err, preflight);
    EmitControllerOperation("gateway_forwarding", "failed", GatewayOperationReason(err), err,
                            started);
    EmitGatewayRouteSnapshot(err);
    return Wrap(err, "开启非热点转发失败");
  }
  // Enabling without an error is not taken as proof. The "ok" event follows only after this check,
  // so its duration covers both calls; a failed check emits the snapshot but no operation event.
  if (Error err = gateway_ops_->VerifyGatewayRouterContext(ctx, preflight, tun->index)) {
    err = winnet::WithGatewayPreflight(err, preflight);
    EmitGatewayRouteSnapshot(err);
    return Wrap(err, "验证非热点转发失败");
  }
  EmitControllerOperation("gateway_forwarding", "ok", "", {}, started);

  SetAttemptStep("node_ready");
  const uint32_t tun_index = tun->index;
  // Captures the index and m_ by value and takes its context at the call, so the proof refers to
  // none of this function's locals. It holds only if the destination is routed through this very
  // TUN.
  const engine::RouteProof through_tun = [m = m_, tun_index](const Context& check_ctx) {
    return m->VerifyDestinationRouteContext(check_ctx, kForeignTunNtpAddress, tun_index);
  };
  if (Error err = FinalizeEngineModern(through_tun)) {
    return Wrap(err, "非热点模式节点 HTTP/UDP 就绪验证失败");
  }

  // Published last: setup_ready must not be seen before forwarding is verified and the node has
  // passed its readiness check.
  Set([](wifi::Status& s) {
    s.hotspot_on = false;
    s.ics_bound = false;
    s.gateway_setup.setup_ready = true;
    s.gateway_setup.detection_state = "ready";
  });
  return {};
}

// Turns a preflight, primed or fresh, into a first device address: validate it, build the
// candidate pool, drop the addresses that answer a probe, then publish. Nothing is stored in the
// setup status until all of this has passed, so a failure leaves the earlier candidates as they
// were.
Error Controller::GatewayPreflightStep(const Context& ctx) {
  const SteadyTime started = Now();
  SetAttemptStep("gateway_preflight");
  winnet::GatewayPreflightOutcome checked;
  bool primed = false;
  {
    std::lock_guard lock(mu_);
    // The primed mark is good for one attempt: reading it clears it, and a later attempt checks
    // the LAN again. Mark and preflight are read under one lock so that they belong together.
    primed = std::exchange(gateway_preflight_primed_, false);
    checked.preflight = gateway_preflight_;
  }
  std::shared_ptr<winnet::NetworkChangeSubscription> subscription;
  if (!primed) {
    // Subscribed before the check, so that a subscription is already open to hand to the watcher
    // if the check finds the IPv6 risk.
    subscription = SubscribeGatewayNetworkChanges(ctx);
    checked = gateway_ops_->GatewayPreflightContext(ctx);
  }
  const winnet::GatewayPreflight& preflight = checked.preflight;

  if (checked.error) {
    std::string code = winnet::GatewayCodeOf(checked.error);
    if (code.empty()) code = "unknown";
    if (code == winnet::kGatewayIPv6BypassRisk) {
      // No hotspot failure to offer once it is gone: the mark and the
      // events only.
      ArmGatewayIPv6Blocked(std::move(subscription), "", "");
    } else {
      // Only the IPv6 branch passes the subscription on; here it is still this function's to
      // close.
      CloseSubscription(subscription);
    }
    EmitCompatibilityPreflight(code);
    EmitControllerOperation("gateway_preflight", "failed", GatewayOperationReason(checked.error),
                            checked.error, started);
    return Wrap(checked.error, "非热点模式预检失败");
  }
  CloseSubscription(subscription);

  // A primed result was validated when it was stored, but a fresh one comes straight from the
  // gateway operations and may be incomplete even without an error.
  if (Error invalid = preflight.Validate()) {
    EmitCompatibilityPreflight(winnet::kGatewayAdapterUnsupported);
    return Wrap(
        GatewayStepError(winnet::kGatewayAdapterUnsupported, "validate_input", invalid, preflight),
        "非热点模式预检结果无效");
  }
  const Result<IpAddress> local = ParsedAddress("local IPv4", preflight.local_ipv4);
  const Result<IpAddress> router = ParsedAddress("default gateway", preflight.default_gateway);
  if (!local.ok() || !router.ok()) {
    EmitCompatibilityPreflight(winnet::kGatewayNoPrivateIPv4);
    // Both parse errors are joined, so two bad addresses are reported at once.
    const Error parse =
        Join({local.ok() ? Error() : local.error(), router.ok() ? Error() : router.error()});
    return Wrap(GatewayStepError(winnet::kGatewayNoPrivateIPv4, "validate_input", parse, preflight),
                "非热点模式 IPv4 预检结果无效");
  }

  Result<std::vector<IpAddress>> pool =
      GatewayCandidatePool(*local, *router, preflight.prefix_length, kGatewayCandidateMax);
  if (!pool.ok()) {
    return Wrap(GatewayStepError(winnet::kGatewayCandidateProbeFailed, "validate_input",
                                 pool.error(), preflight),
                "生成设备 IP 失败");
  }
  Result<std::vector<std::string>> answered = gateway_ops_->ProbeGatewayCandidatesContext(
      ctx, preflight.physical_if_index, preflight.local_ipv4, Ipv4Texts(*pool));
  if (!answered.ok()) {
    return Wrap(GatewayStepError(winnet::kGatewayCandidateProbeFailed, "physical_adapter_identity",
                                 answered.error(), preflight),
                "探测候选设备 IP 失败");
  }
  // An address that answers is some other device's: never offered.
  std::vector<IpAddress> free = RemoveOccupiedGatewayCandidates(*pool, *answered);
  // Differs from an empty pool, which failed above: here there were candidates, but each of them
  // answered the probe.
  if (free.empty()) {
    return Wrap(GatewayStepError(winnet::kGatewayCandidateProbeFailed, "physical_adapter_identity",
                                 GatewayCandidatesExhausted(), preflight),
                "没有可用的设备 IP");
  }

  {
    // Preflight, candidates and status change under one lock, so a reader holding it never sees an
    // address from one check beside the list of another. The first free address is offered as
    // index 0 and is the only one issued so far.
    std::lock_guard lock(mu_);
    gateway_preflight_ = preflight;
    gateway_candidates_ = free;
    gateway_issued_ = {free.front()};
    gateway_candidate_ = 0;
    st_.gateway_setup =
        GatewaySetupSnapshot(free.front(), 0, static_cast<int>(free.size()), preflight);
  }
  // An empty code reports a pass.
  EmitCompatibilityPreflight("");
  EmitControllerOperation("gateway_preflight", "ok", "", {}, started);
  return {};
}

}  // namespace vx::wifi
