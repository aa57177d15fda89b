// One Mobile Hotspot attempt, step by step: the journal an earlier process
// left finished, the stale-TUN preflight, the configuration, the foreign
// VPN preflight, the physical routes and their pins, the engine with its
// TUN, the TUN's identity, the hotspot on that TUN and the nodes proven
// through it. Each step sets the attempt step, runs and reports one
// controller event; a failure returns at once and the caller tears down.
#include "base/strcat.h"
#include "engine/up_error.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/winrt/interface_identity.h"
#include "wifi/attempt/foreign_tun_destinations.h"
#include "wifi/attempt/tun_identity.h"
#include "wifi/controller/controller.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/wifi_hardware.h"

namespace vx::wifi {
namespace {

std::string OpCode(const Error& err) { return modernhotspot::ErrorCodeOf(err).str(); }

std::string ForeignTunCode(const Error& err) {
  std::optional<winnet::ForeignTunCode> code = winnet::ForeignTunCodeOf(err);
  return code ? std::string(winnet::ForeignTunCodeName(*code)) : std::string();
}

}  // namespace

Error Controller::BringUpModernAttempt(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  if (!modern_) {
    SetAttemptStep("modern_static_probe");
    EmitCompatibilityPreflight("unknown");
    return MakeError("modern_backend_unavailable", "现代热点后端不可用");
  }
  // The step's event: "ok" without a reason, else "failed" with one.
  auto report = [this](std::string_view operation, SteadyTime started, const Error& err,
                       std::string_view reason) {
    EmitControllerOperation(operation, err ? "failed" : "ok", err ? reason : "", err, started);
  };

  SetAttemptStep("modern_recovery");
  SteadyTime started = Now();
  if (Error err = modern_->Recover(ctx)) {
    {
      std::lock_guard lock(mu_);
      modern_recovery_failed_ = true;
    }
    report("modern_recovery", started, err, OpCode(err));
    return Wrap(err, "现代热点 crash recovery 失败");
  }
  report("modern_recovery", started, {}, "");

  SetAttemptStep("modern_static_probe");
  started = Now();
  EmitCompatibilityPreflight("");
  report("modern_static_probe", started, {}, "");

  // Runs under the static probe's step; only a refusal names its own.
  if (Error err = EnsureNoMatchingTUN(ctx)) {
    SetAttemptStep("modern_tun_preflight");
    return err;
  }

  SetAttemptStep("fetch_config");
  started = Now();
  {
    std::lock_guard lock(mu_);
    modern_engine_touched_ = true;
  }
  Result<ModernEnginePreparation> prepared = PrepareEngineModern(ctx);
  if (!prepared.ok()) {
    ClassifyEngineStep(prepared.error());
    report("engine_prepare", started, prepared.error(), engine::CodeOf(prepared.error()));
    return Wrap(prepared.error(), "现代热点配置准备失败");
  }
  report("engine_prepare", started, {}, "");

  SetAttemptStep("foreign_tun_preflight");
  started = Now();
  const winnet::ForeignTunInspection foreign = PreflightForeignTUN(ctx, prepared->endpoints);
  report("foreign_tun_preflight", started, foreign.error, ForeignTunCode(foreign.error));
  if (foreign.error) {
    return Wrap(foreign.error, "第三方 VPN/TUN 网络预检未通过，请关闭相关 VPN 后重试");
  }

  SetAttemptStep("modern_physical_routes");
  started = Now();
  Result<std::vector<modernhotspot::PhysicalRoute>> routes =
      ResolveModernRoutes(ctx, prepared->endpoints);
  report("physical_route_snapshot", started, routes.error(), "route_snapshot");
  if (!routes.ok()) return Wrap(routes.error(), "代理 endpoint 物理出口快照失败");

  SetAttemptStep("modern_prepare_pins");
  started = Now();
  ModernPrepareOutcome pinned = modern_->Prepare(ctx, {.routes = *routes});
  if (!pinned.error && !pinned.attempt) {
    pinned.error = MakeError("prepare_result_invalid", "route pins prepared without an attempt");
  }
  report("modern_prepare_pins", started, pinned.error, OpCode(pinned.error));
  if (pinned.error) {
    // The backend rolled its own pins back; an attempt it handed over
    // with the error is not the controller's to undo.
    const InterfaceKindProbe& kind = opts_.seams.attempt.interface_kind_probe;
    telemetry::Extra fields = ModernPinFailureExtra(
        pinned.error, *routes,
        kind ? kind : [](uint32_t index) { return winnet::InspectInterfaceKind(index); });
    fields["pin_error"] = SafeDiagnosticError(pinned.error);
    EmitRouteSnapshotAsync("modern_prepare_pins", "pre_start", fields);
    return Wrap(pinned.error, "现代热点 pre-TUN route pins 准备失败");
  }
  {
    std::lock_guard lock(mu_);
    modern_prepared_ = pinned.attempt;
  }

  SetAttemptStep("dataplane");
  started = Now();
  if (Error err = StartEngineModern(ctx, *prepared)) {
    ClassifyEngineStep(err);
    report("engine_start", started, err, engine::CodeOf(err));
    return Wrap(err, "现代热点数据面启动失败");
  }
  report("engine_start", started, {}, "");

  SetAttemptStep("tun_up");
  started = Now();
  Result<winnet::Adapter> tun = FindModernTUN(ctx);
  if (!tun.ok()) {
    report("tun_resolve", started, tun.error(), "tun_not_found");
    return Wrap(tun.error(), StrCat("未找到唯一已启动 TUN(", opts_.tun_prefix, "*)"));
  }
  uint64_t tun_luid = 0;
  // A test's own lookup names no real adapter: there is nothing to prove.
  if (ProductionTunLookup()) {
    const TunIdentityProof proof = ProveTunIdentity(*tun);
    if (proof.error) {
      report("tun_resolve", started, proof.error, "tun_identity");
      return WrapText(proof.error,
                      StrCat("TUN GUID/LUID/IfIndex 身份证明失败: adapter=", tun->index,
                             " identity=", proof.identity.index, ": ", proof.error.text()));
    }
    tun_luid = proof.identity.luid;
  }
  report("tun_resolve", started, {}, "");
  {
    std::lock_guard lock(mu_);
    tun_idx_ = tun->index;
    modern_start_called_ = true;
  }

  SetAttemptStep("modern_hotspot_start");
  started = Now();
  ModernStartOutcome hotspot = pinned.attempt->StartWithTUN(ctx, {.tun_adapter_guid = tun->guid,
                                                                  .tun_interface_luid = tun_luid,
                                                                  .tun_interface_index = tun->index,
                                                                  .wifi_adapter_guid = "",
                                                                  .ssid = opts_.ssid,
                                                                  .passphrase = opts_.pass});
  {
    // Kept also beside an error: the teardown stops what was started.
    std::lock_guard lock(mu_);
    modern_session_ = hotspot.session;
  }
  if (hotspot.error) {
    const std::string code = OpCode(hotspot.error);
    report("modern_start_tethering", started, hotspot.error, code);
    EmitModernInspectionSnapshot(hotspot.error);
    EmitRouteSnapshotAsync(code.empty() ? "start_failed" : code, "start_failed", {});
    return Wrap(hotspot.error, "现代 Mobile Hotspot 启动失败");
  }
  if (!hotspot.session) {
    const Error missing =
        MakeError("missing_session", "现代 Mobile Hotspot 成功但缺少 session ownership handle");
    report("modern_start_tethering", started, missing, "missing_session");
    EmitRouteSnapshotAsync("start_failed", "start_failed", {});
    return missing;
  }
  report("modern_start_tethering", started, {}, "");

  SetAttemptStep("node_ready");
  started = Now();
  const uint32_t tun_index = tun->index;
  // The time probe must leave through the TUN the hotspot shares.
  Error ready = FinalizeEngineModern([tun_index](const Context& check) -> Error {
    if (check.Done()) return check.Err();
    return modernhotspot::winrt::VerifyBestRouteInterface(kForeignTunNtpAddress, tun_index).err;
  });
  report("engine_finalize_ready", started, ready, engine::CodeOf(ready));
  if (ready) return Wrap(ready, "现代热点节点 HTTP/UDP 就绪验证失败");
  Set([](wifi::Status& s) {
    s.hotspot_on = true;
    s.ics_bound = true;
  });
  return {};
}

}  // namespace vx::wifi
