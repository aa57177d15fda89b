// The legacy attempt: the WLAN hosted network as the access point, its
// clients carried into the proxy engine's TUN by the bypass router and the
// program's DHCP server, or by Internet Connection Sharing. Nothing before
// the engine's start needs undoing; from there on every failure runs the
// common teardown once, with the reason of the step that failed.
#include "engine/up_error.h"
#include "wifi/controller/controller.h"
#include "wifi/dhcp/dhcp_server.h"
#include "wifi/legacy/adapter_waits.h"
#include "wifi/legacy/device_callbacks.h"
#include "wifi/legacy/error_fields.h"
#include "winnet/legacy/legacy_preflight.h"

namespace vx::wifi {
namespace {

// These bound the number of tries; the pause after each comes from the options. A TUN that never
// appears therefore costs ten pauses plus the lookups themselves.
inline constexpr int kTunLookups = 10;
inline constexpr int kHotspotAdapterListings = 20;
inline constexpr std::string_view kRouteProofDestination = "216.239.35.0";

int64_t MillisSince(SteadyTime start, SteadyTime now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

// The step an engine start failure leaves: its own for the three codes a
// user can act on, else "dataplane".
std::string LegacyEngineStep(const Error& err) {
  const engine::Code code = engine::CodeOf(err);
  for (std::string_view own :
       {engine::kCodeEngineLocal, engine::kCodeFetchConfig, engine::kCodePortConflict}) {
    if (code == own) return std::string(own);
  }
  return "dataplane";
}

// Shared by the success and the failure event, so both carry the same fields; the failure adds
// "reason".
telemetry::Extra PreflightExtra(const winnet::LegacyHotspotPreflight& p) {
  return telemetry::Extra{{"operation", "legacy_hotspot_preflight"},
                          {"wlan_service_state", p.wlan_service_state},
                          {"service_start_attempted", p.service_start_attempt},
                          {"service_start_result", p.service_start_result},
                          {"physical_wlan_count", p.physical_wlan_count},
                          {"interface_count", p.interface_count},
                          {"hosted_network_supported", p.hosted_supported},
                          {"hosted_network_status", p.hosted_status}};
}

// Passes `extra` on only when it is an object: WithErrorFields({}, err) yields null when the error
// carries no fields.
void FailSpan(telemetry::Span& span, std::string_view code, const Error& err,
              const telemetry::Extra& extra) {
  if (extra.is_object()) {
    span.Fail(code, err, extra);
  } else {
    span.Fail(code, err);
  }
}

}  // namespace

// Runs the phases that come before the engine: the pre-heal, the hosted network's preflight and,
// without ICS, the preparation of the DHCP server. Their errors return directly, without the
// teardown step; BringUpLegacySteps takes over once they have passed.
Error Controller::BringUpLegacyAttempt(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  if (Error err = PrehealLegacyResidue(ctx, /*handoff=*/false)) return err;

  SetAttemptStep("legacy_hotspot_preflight");
  const winnet::LegacyPreflightOutcome preflight = m_->LegacyHotspotPreflightContext(ctx);
  telemetry::Extra extra = PreflightExtra(preflight.snapshot);
  if (preflight.error) {
    // The chain may hold no preflight record; the general probe failure then stands in, so the
    // events still have a reason to report.
    const auto* record = As<winnet::LegacyPreflightError>(preflight.error);
    const std::string reason =
        record ? record->reason : std::string(winnet::kLegacyHostedNetworkProbeFailed);
    extra["reason"] = reason;
    EmitCompatibilityPreflight(reason);
    tel_.Emit("legacy_hotspot_preflight", telemetry::kResultFail, reason, preflight.error.text(),
              {}, extra);
    return Wrap(preflight.error, "旧式热点能力预检失败");
  }
  EmitCompatibilityPreflight("");
  tel_.Emit("legacy_hotspot_preflight", telemetry::kResultOk, "", "", {}, extra);

  if (!use_ics_) {
    SetAttemptStep("dhcp_preflight");
    // A server left by an attempt that ended without a teardown would hold
    // the port against this one's.
    std::shared_ptr<DhcpServer> stale;
    std::shared_ptr<DeviceFunnelTracker> tracker;
    {
      // The old server is taken out under the lock but closed after it is released, so mu_ is not
      // held during the close.
      std::lock_guard lock(mu_);
      stale = std::move(dhcp_);
      dhcp_.reset();
      tracker = device_funnel_;
    }
    if (stale) {
      // A failed close is only reported; the new server's preflight below decides whether the
      // attempt can go on.
      if (Error err = stale->Close()) {
        tel_.Emit("teardown_dhcp", telemetry::kResultFail, "dhcp_close", err.text(), {});
      }
    }
    auto has_active_sharing = [m = m_](const Context& c) { return m->HasActiveSharingContext(c); };
    std::shared_ptr<DhcpServer> server = opts_.seams.dhcp_server
                                             ? opts_.seams.dhcp_server(has_active_sharing)
                                             : std::make_shared<DhcpServer>(has_active_sharing);
    // `tracker` may be null; the callbacks then report just a client's first acknowledgement.
    BindLegacyDeviceCallbacks(server->callbacks(), tracker, tel_);
    if (Error err = server->PreflightContext(ctx)) {
      tel_.Emit("dhcp_preflight", telemetry::kResultFail, "dhcp_preflight_error", err.text(), {},
                WithErrorFields({}, err));
      return Wrap(err, "DHCP 启动前检查失败");
    }
    // Stored only after the preflight has passed: BringUpBypass takes a missing `dhcp_` as a lost
    // preflight and fails.
    std::lock_guard lock(mu_);
    dhcp_ = std::move(server);
  }

  if (ctx.Done()) {
    // No server outlives its attempt: left stored, the next acquisition
    // meets this process's own hold while SharedAccess stays stopped.
    std::shared_ptr<DhcpServer> server;
    {
      std::lock_guard lock(mu_);
      server = std::move(dhcp_);
      dhcp_.reset();
    }
    const Error closed = server ? server->Close() : Error();
    // Both errors are kept when the close fails too, so the cancellation does not hide it.
    return closed ? Join({ctx.Err(), Wrap(closed, "关闭 DHCP/恢复 SharedAccess")}) : ctx.Err();
  }
  // Done before the engine starts: the later TUN lookup searches by the same prefix, whether an
  // adapter is up or not, so a leftover could be taken for the new one.
  const winnet::StaleTunCleanup stale_tun = m_->CleanupStaleTun(opts_.tun_prefix);
  if (!stale_tun.adapters.empty()) {
    tel_.Emit("preheal", telemetry::kResultOk, "", "", {},
              telemetry::Extra{{"stale_tun", stale_tun.adapters.size()}});
  }
  return BringUpLegacySteps(ctx);
}

// Returns the step's error, joined with the teardown's if that fails as well, so the first cause
// is not lost. A cancelled attempt is torn down as "user_down" whatever `reason` holds, which is
// why one caller can pass an empty one.
Error Controller::TearDownLegacyFailure(const Error& step_err, std::string_view reason,
                                        bool cancelled) {
  const Error torn = steps_.teardown(cancelled ? std::string_view("user_down") : reason);
  return torn ? Join({step_err, torn}) : step_err;
}

// The order matters: the TUN comes with the engine, and both ways of carrying clients need the TUN
// and the hosted adapter. BindICS and BringUpBypass return their errors without tearing down, so a
// new failure path here must go through TearDownLegacyFailure itself.
Error Controller::BringUpLegacySteps(const Context& ctx) {
  // Either sign counts: the context may have ended while the error says something else, or the
  // error may be a cancellation while `ctx` is still live.
  auto cancelled = [&ctx](const Error& err) { return ctx.Done() || Is(err, ContextCanceled()); };
  // The four waits report the standard cancellation in place of their own.
  auto fail_or_cancel = [&](const Error& err, std::string_view reason) {
    if (ctx.Done()) return TearDownLegacyFailure(ContextCanceled(), reason, true);
    return TearDownLegacyFailure(err, reason, false);
  };

  SetAttemptStep("dataplane");
  if (Error err = eng_->UpInCurrentSessionContext(ctx)) {
    if (cancelled(err)) return TearDownLegacyFailure(ContextCanceled(), "", true);
    // A port conflict replaces the "dataplane" step with its own code; a code outside the three
    // leaves the step as it was.
    SetAttemptStep(LegacyEngineStep(err));
    return TearDownLegacyFailure(Wrap(err, "数据面启动失败"), "dataplane_failed", false);
  }

  SetAttemptStep("tun_up");
  telemetry::Span tun_span = tel_.Begin("tun_up");
  Result<winnet::Adapter> tun = FindAdapterRetryContext(ctx, *m_, opts_.tun_prefix, kTunLookups,
                                                        opts_.seams.limits.legacy_tun_wait);
  if (!tun.ok()) {
    // An ended context cut the lookup short, so "tun_not_found" would be a wrong finding. The two
    // waits below hold back their failure events for the same reason.
    if (!ctx.Done()) tun_span.Fail("tun_not_found", tun.error());
    return fail_or_cancel(
        WrapText(tun.error(), "未找到 tun 网卡(" + opts_.tun_prefix + "*): " + tun.error().text()),
        "tun_not_found");
  }
  {
    // BringUpBypass reads both adapter indexes from the members, not from arguments, so they must
    // be stored before it runs.
    std::lock_guard lock(mu_);
    tun_idx_ = tun->index;
  }
  tun_span.OK(telemetry::Extra{{"tun", tun->friendly_name}, {"guid", tun->guid}});

  SetAttemptStep("hotspot_start");
  telemetry::Span hotspot_span = tel_.Begin("hotspot_start");
  // `start_time` is taken just before the latest start command, so the times below leave out
  // earlier failed tries. A command at 10.0 s with the adapter found at 12.5 s gives an
  // `appeared_after_ms` of 2500.
  const auto [start_time, started] = StartLegacyHotspotOwnedWithRetry(ctx);
  if (started) {
    if (!ctx.Done()) {
      EmitHotspotSnapshot("start_failed", "fail", MillisSince(start_time, Now()));
      FailSpan(hotspot_span, "hotspot_error", started, WithErrorFields({}, started));
    }
    return fail_or_cancel(Wrap(started, "起热点失败"), "hotspot_failed");
  }

  SetAttemptStep("hotspot_adapter_wait");
  // Unlike the TUN lookup, this one needs the adapter up and the only such match, since its index
  // goes into the ownership journal and the router setup. Each successful listing also goes to
  // CacheDiagnosticAdapters, even when the try fails.
  Result<winnet::Adapter> hosted = FindUpAdapterRetryContextObserved(
      ctx, *m_, opts_.hotspot_match, kHotspotAdapterListings,
      opts_.seams.limits.legacy_hotspot_adapter_wait,
      [this](const std::vector<winnet::Adapter>& adapters) { CacheDiagnosticAdapters(adapters); });
  const int64_t appeared = MillisSince(start_time, Now());
  if (!hosted.ok()) {
    if (!ctx.Done()) {
      EmitHotspotSnapshot("start_failed", "fail", appeared);
      hotspot_span.Fail("hotspot_nic_not_found", hosted.error(),
                        telemetry::Extra{{"appeared_after_ms", appeared}});
      // Told a second time under "ics_bind", because that stage cannot begin without the adapter
      // and would otherwise show no outcome.
      tel_.Emit("ics_bind", telemetry::kResultFail, "hotspot_nic_not_found", hosted.error().text(),
                {});
    }
    return fail_or_cancel(WrapText(hosted.error(), "未找到热点虚拟网卡(" + opts_.hotspot_match +
                                                       "*): " + hosted.error().text()),
                          "hotspot_nic_not_found");
  }
  {
    std::lock_guard lock(mu_);
    hotspot_idx_ = hosted->index;
  }
  // If this fails, `hotspot_command_attempted_` is still set and `hotspot_owned_` is not yet set
  // by this attempt, so the teardown runs with the start marked as issued but not as owned.
  if (Error err = m_->MarkRuntimeHotspotOwned(hosted->index)) {
    tel_.Emit("ics_bind", telemetry::kResultFail, "ownership_journal", err.text(), {});
    // Passes `false` even if the context has ended meanwhile, so the journal failure stays the
    // teardown's reason.
    return TearDownLegacyFailure(Wrap(err, "写入热点 ifIndex ownership 失败"),
                                 "runtime_ownership_failed", false);
  }
  {
    std::lock_guard lock(mu_);
    // Changed under one lock, so no holder of mu_ sees the start as both pending and owned.
    hotspot_command_attempted_ = false;
    hotspot_owned_ = true;
    st_.hotspot_on = true;
  }
  EmitHotspotSnapshot("post_start", "ok", appeared);
  hotspot_span.OK(telemetry::Extra{{"appeared_after_ms", appeared}});

  // Must agree with the same test in BringUpLegacyAttempt, which prepares a DHCP server only
  // without ICS. `use_ics_` therefore has to keep its value for the whole attempt.
  if (use_ics_) {
    if (Error err = BindICS(ctx, *tun, *hosted)) {
      // The binding's own error is kept even on cancellation; only the teardown's reason becomes
      // "user_down". The bypass branch does the same.
      return TearDownLegacyFailure(err, "ics_bind_failed", ctx.Done());
    }
    SetAttemptStep("node_ready");
    const uint32_t tun_index = tun->index;
    // A failed gate leaves the engine, and so its TUN, to the teardown: the
    // sharing on the TUN's connection can only be turned off while that
    // connection is listed, and a removed adapter's stays on under its GUID.
    const Error ready = eng_->FinalizeReadyForOwnedCarrier([m = m_, tun_index](const Context& c) {
      return m->VerifyDestinationRouteContext(c, kRouteProofDestination, tun_index);
    });
    if (ready) {
      return TearDownLegacyFailure(Wrap(ready, "节点 HTTP/UDP 就绪验证失败"), "node_ready_failed",
                                   cancelled(ready));
    }
    return {};
  }
  // No separate node check follows: BringUpBypass makes it itself, between its two checks of the
  // router.
  if (Error err = BringUpBypass(ctx)) {
    return TearDownLegacyFailure(err, "bypass_failed", ctx.Done());
  }
  return {};
}

}  // namespace vx::wifi
