// Connect: UpMode's gatekeeping against a disconnect, and the connect body
// with its numbered ways out.
#include <cstdio>

#include "base/text.h"
#include "engine/up_error.h"
#include "wifi/controller/controller.h"
#include "wifi/dhcp/dhcp_server.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::wifi {
namespace {

inline constexpr std::string_view kInUseText = "连接方式正在使用中，请先停止加速再切换";
inline constexpr std::string_view kCleanupBlockedText =
    "上次非热点模式网络状态尚未恢复，请先再次停止加速";
inline constexpr std::string_view kForeignTunText =
    "检测到同名网络适配器，但无法证明它属于本次加速；请先关闭第三方 VPN 后重新检测";
inline constexpr std::string_view kIPv6RiskText =
    "当前设备可能通过 IPv6 绕过代理；本版不会禁用 IPv6 或修改路由，请继续使用热点方式或更换网络";

// The context error stays in the chain, which lets UpMode report the result as cancelled instead
// of failed.
Error Cancelled(std::string_view context) { return Wrap(ContextCanceled(), context); }

Error CleanupBlockedError() {
  return Wrap(winnet::NewGatewayError(winnet::kGatewayCleanupFailed, {}),
              "非热点模式 cleanup 尚未完成");
}

// Runs `body` when the scope ends.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> body) : body_(std::move(body)) {}
  ~ScopeExit() {
    if (body_) body_();
  }
  // A copy would run the body a second time.
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> body_;
};

// The kind of an error for the console: its outermost code, else "error".
std::string ErrorKind(const Error& err) {
  std::string_view code = FirstCode(err);
  return code.empty() ? "error" : std::string(code);
}

}  // namespace

Error Controller::Up() { return UpMode(kModeAuto); }

// Answers a connect request made while already on: success when the wanted mode comes down to the
// running one, else mode_in_use. An empty active mode counts as hotspot.
Error Controller::OnAnswer(std::string_view wanted_mode, std::string_view active_mode) {
  const ConnectionMode active =
      active_mode.empty() ? ConnectionMode(kModeHotspot) : ConnectionMode(active_mode);
  if (ActiveModeFor(wanted_mode) == active) return {};
  return MakeError("mode_in_use", std::string(kInUseText));
}

// Answers at once when already on; otherwise it waits for op_mu_ and tests everything again, since
// a disconnect or another connect may have run during the wait. The modes are recorded only after
// those tests, so a refused call leaves the running mode's record alone.
Error Controller::UpMode(std::string_view text) {
  auto mode = ParseConnectionMode(text);
  if (!mode.ok()) return mode.error();

  std::unique_lock intent(intent_mu_);
  // Remembered to notice a disconnect that began and ended during the wait for op_mu_. If the
  // epoch was 4 here and is 5 later, the call gives up even though down_active_ is false again.
  const uint64_t epoch = down_epoch_;
  bool on = false;
  ConnectionMode active;
  {
    std::lock_guard lock(mu_);
    on = st_.state == kStateOn;
    active = active_mode_;
  }
  // During a disconnect the state may still read on, so that case goes on to be cancelled below.
  if (on && !down_active_) return OnAnswer(*mode, active);

  (void)tel_.EnsureAttempt();
  Error result;
  if (down_active_) {
    intent.unlock();
    result = Cancelled("WiFi 断开正在进行");
  } else {
    InvalidateQuotaRecovery();
    // Must be released before op_mu_ is taken: code that runs under op_mu_ locks intent_mu_, and
    // holding both in the opposite order could deadlock.
    intent.unlock();
    std::lock_guard op(op_mu_);
    result = [&]() -> Error {
      {
        std::lock_guard again(intent_mu_);
        if (down_active_ || down_epoch_ != epoch) return Cancelled("WiFi 断开已抢占本次连接");
        // A flag left by an earlier cancel would make UpLocked stop at L2.
        cancel_requested_ = false;
      }
      {
        std::lock_guard lock(mu_);
        if (st_.state == kStateOn) return OnAnswer(*mode, active_mode_);
        if (gateway_cleanup_blocked_) {
          st_.state = kStateError;
          st_.step = "teardown_failed";
          st_.error_code = winnet::kGatewayCleanupFailed;
          st_.error = kCleanupBlockedText;
          return CleanupBlockedError();
        }
        configured_mode_ = *mode;
        st_.configured_mode = *mode;
        active_mode_ = ActiveModeFor(*mode);
        st_.active_mode = active_mode_;
        st_.fallback = {};
      }
      return UpLocked(Context(), 0, false);
    }();
  }
  // The attempt's terminal event, once op_mu is released.
  if (!result) {
    (void)EmitWiFiReady();
  } else if (IsContextError(result) || ExplicitCancelRequested()) {
    EmitWiFiCancelled(result);
  } else {
    EmitWiFiFailed(result);
  }
  return result;
}

bool Controller::ExplicitCancelRequested() {
  std::lock_guard intent(intent_mu_);
  return cancel_requested_;
}

// UpMode calls this with op_mu_ held. L1 to L8 refuse before the attempt can be cancelled through
// up_cancel_; from L9 on a disconnect can reach it. A quota recovery is tested for being current
// at L1, L9 and L15, as it may be overtaken between them. A state of on or starting returns
// success and changes nothing.
Error Controller::UpLocked(const Context& ctx, uint64_t recovery_generation, bool quota_recovery) {
  // L1
  if (quota_recovery && !QuotaRecoveryCurrent(ctx, recovery_generation)) {
    return Cancelled("配额恢复已取消");
  }
  {
    std::lock_guard intent(intent_mu_);
    if (down_active_ || cancel_requested_) return Cancelled("WiFi 断开正在进行");  // L2
  }
  {
    std::lock_guard lock(mu_);
    if (st_.state == kStateOn || st_.state == kStateStarting) return {};
  }

  (void)tel_.EnsureAttempt();
  // An earlier attempt's step and failure fields must not describe the
  // failures of this one that come before its own start.
  {
    std::lock_guard lock(mu_);
    attempt_step_.clear();
    st_.error_code.clear();
    st_.attempt_count = 0;
    st_.probe_phase.clear();
  }
  if (Error err = steps_.ensure_offline_recovery()) return err;  // L3

  if (Error err = steps_.preheal_stale_tun()) {  // L4
    std::lock_guard lock(mu_);
    st_.state = kStateError;
    st_.step = "foreign_tun_preflight";
    // An error without a foreign-TUN code is shown as foreign_tun_owner_unknown, so the status has
    // a code either way.
    auto code = winnet::ForeignTunCodeOf(err);
    st_.error_code = code ? std::string(winnet::ForeignTunCodeName(*code))
                          : std::string("foreign_tun_owner_unknown");
    st_.error = kForeignTunText;
    return Wrap(err, "启动前 TUN 归属检查失败");
  }

  ConnectionMode active;
  {
    std::lock_guard lock(mu_);
    active = active_mode_.empty() ? ConnectionMode(kModeHotspot) : active_mode_;
    if (gateway_cleanup_blocked_) {  // L5
      st_.state = kStateError;
      st_.step = "teardown_failed";
      st_.error_code = winnet::kGatewayCleanupFailed;
      st_.error = kCleanupBlockedText;
      return CleanupBlockedError();
    }
  }

  const SteadyTime started = Now();
  ModernHardwareDecision hardware;
  // Gateway mode and the legacy backend skip the probe. An inconclusive probe is printed and the
  // start goes on as before.
  if (!IsGatewayMode(active) && UsesModernBackend(backend_mode_) && steps_.modern_hardware_probe) {
    auto [probe_ctx, cancel] = WithTimeout(ctx, opts_.seams.limits.hardware_preflight);
    hardware = DecideModernHardware(steps_.modern_hardware_probe(probe_ctx));
    if (hardware.decision == kHardwareContinue && hardware.error) {
      Print("[wifi] modern Wi-Fi hardware preflight inconclusive (" + ErrorKind(hardware.error) +
            "); preserving existing path\n");
    }
    if (hardware.decision == kHardwareGateway) {
      // Only the active mode moves to gateway; configured_mode_ keeps what was asked for.
      std::lock_guard lock(mu_);
      active = ConnectionMode(kModeGateway);
      active_mode_ = active;
      st_.active_mode = active;
    }
  }

  // Computed after the possible reroute, so L6 to L8 test the mode that will really run. A backend
  // configuration error therefore does not stop a start that was rerouted to gateway.
  const bool gateway = IsGatewayMode(active);
  if (gateway && !gateway_ops_) {  // L6
    Set([](wifi::Status& s) {
      s.state = kStateError;
      s.step = "gateway_preflight";
      s.error_code = winnet::kGatewayAdapterUnsupported;
      s.error = "当前平台不支持非热点模式";
    });
    return MakeError("gateway_unavailable", "非热点模式不可用");
  }
  if (gateway && (gateway_config_err_ || !gateway_pins_)) {  // L7
    Set([](wifi::Status& s) {
      s.state = kStateError;
      s.step = "gateway_recovery";
      s.error_code = winnet::kGatewayOwnershipJournal;
      s.error = "初始化非热点模式恢复组件失败";
    });
    const Error cause =
        gateway_config_err_ ? gateway_config_err_ : MakeError("gateway route-pin backend missing");
    return Wrap(cause, "初始化非热点模式失败");
  }
  if (!gateway && backend_config_err_) {  // L8
    const std::string text = backend_config_err_.text();
    Set([&](wifi::Status& s) {
      s.state = kStateError;
      s.step = "modern_backend_init";
      s.error = text;
    });
    return Wrap(backend_config_err_, "WiFi backend 配置/初始化失败");
  }

  auto [attempt_ctx, attempt_cancel] = WithCancel(ctx);
  auto cancel = std::make_shared<Canceller>(std::move(attempt_cancel));
  bool succeeded = false;
  // Runs after close_tracker, which is declared later. A failed start cancels its context here; a
  // successful one must not, since the running session still uses it. The comparison keeps it from
  // clearing another attempt's canceller.
  ScopeExit clear_cancel([&] {
    {
      std::lock_guard intent(intent_mu_);
      if (up_cancel_ == cancel) up_cancel_.reset();
    }
    if (!succeeded) cancel->Cancel();
  });
  {
    // The last cancel test and the publishing of up_cancel_ share one lock, so a disconnect that
    // takes the lock either is seen here or finds the canceller.
    std::lock_guard intent(intent_mu_);
    if (down_active_ || cancel_requested_ ||
        (quota_recovery && !QuotaRecoveryCurrent(ctx, recovery_generation))) {
      return Cancelled("WiFi 启动已取消");  // L9
    }
    cancel_requested_ = false;
    up_cancel_ = cancel;
  }
  Set([](wifi::Status& s) {
    s.state = kStateStarting;
    s.error.clear();
    s.error_code.clear();
    s.attempt_count = 0;
    s.probe_phase.clear();
  });

  BeginAttempt(gateway ? kAttemptGateway
                       : (UsesModernBackend(backend_mode_) ? kAttemptModern : kAttemptLegacy));
  StartTelemetryPrime();

  if (hardware.decision == kHardwareGateway) {
    SetAttemptStep("wifi_hardware_absent");
    EmitControllerOperation("wifi_hardware_absent", "rerouted", "no_wifi_hardware", {}, started);
    EmitCompatibilityPreflight("no_wifi_hardware");
    if (Error err = steps_.preflight_gateway_fallback(attempt_ctx, "", "absent")) {  // L10
      const std::string code = winnet::GatewayCodeOf(err);
      const std::string status_code =
          code.empty() ? std::string(winnet::kGatewayAdapterUnsupported) : code;
      Set([&](wifi::Status& s) {
        s.state = kStateError;
        s.step = "gateway_preflight";
        s.error_code = status_code;
        s.error = status_code == winnet::kGatewayIPv6BypassRisk
                      ? std::string(kIPv6RiskText)
                      : std::string("当前网络未通过非热点模式安全预检");
        s.fallback = {};
      });
      EmitCompatibilityPreflight(status_code);
      {
        std::lock_guard intent(intent_mu_);
        // With the flag set, UpMode reports this refusal as cancelled, and a later UpLocked stops
        // at L2 until UpMode clears the flag.
        cancel_requested_ = true;
      }
      return err;
    }
  }

  std::shared_ptr<DeviceFunnelTracker> tracker;
  bool tracker_handed_over = false;
  if (!gateway) tracker = BeginDeviceFunnelLifecycle();
  // Closes the funnel on each way out until the sampler has been given the tracker, including a
  // success whose ready event was not sent.
  ScopeExit close_tracker([&] {
    if (tracker && !tracker_handed_over) CloseDeviceFunnel(false);
  });

  if (hardware.decision == kHardwareBlocked) {
    SetAttemptStep("modern_wifi_adapter_probe");
    EmitControllerOperation("modern_wifi_adapter_probe", "failed", "wifi_adapter_not_found",
                            hardware.error, started);
    EmitCompatibilityPreflight("wifi_adapter_not_found");
    EmitHotspotSnapshotAsyncExtra(
        "start_failed", "command_return", "fail", 0,
        telemetry::Extra{{"physical_wifi_count", hardware.physical_count},
                         {"wifi_match_count", hardware.winrt_count},
                         {"wifi_access", SnapshotWiFiAccess(hardware.winrt_access)}});
  }

  Error brought_up;
  // Missing hardware skips the bring-up but takes the same failure path through L12 as a bring-up
  // that failed.
  if (hardware.decision == kHardwareBlocked) {
    brought_up = hardware.error;
  } else if (gateway) {
    brought_up = steps_.bring_up_gateway(attempt_ctx);
  } else {
    brought_up = steps_.bring_up(attempt_ctx);
  }
  if (brought_up) {
    if (ExplicitCancelRequested()) {  // L11
      EmitWiFiCancelled(attempt_ctx.Err() ? attempt_ctx.Err() : ContextCanceled());
      return Wrap(attempt_ctx.Err() ? attempt_ctx.Err() : ContextCanceled(), "WiFi 启动已取消");
    }
    return FinishFailedBringUp(attempt_ctx, brought_up, hardware);  // L12
  }

  std::shared_ptr<DhcpServer> server;
  {
    std::lock_guard lock(mu_);
    server = dhcp_;
  }
  // Without a DHCP server there is nothing to watch. The queue is read before the closed test, so
  // a queued failure is reported with its own error and not as an unexpected end.
  if (server) {
    // Once, without waiting: a failure the serve task already queued.
    std::optional<DhcpServeFailure> queued = server->fatal().TryReceive();
    if (queued) {
      return FinishDhcpFailure(attempt_ctx, queued->error);  // L13
    }
    if (server->fatal().closed()) {
      return FinishDhcpFailure(attempt_ctx, MakeError("DHCP authority monitor 意外结束"));
    }
    // The task shares ownership of the server and runs on the tasks' life, not on the attempt's
    // context.
    tasks_.Start([this, server](const Context& life) { WatchDHCPAuthority(server, life); });
  }

  // Held from the last cancel test until the state is on, so a cancel request cannot slip in
  // between the two.
  std::unique_lock intent(intent_mu_);
  if (cancel_requested_) {  // L14
    intent.unlock();
    EmitWiFiCancelled(ContextCanceled());
    return Cancelled("WiFi 启动已取消");
  }
  if (attempt_ctx.Done() || (quota_recovery && !QuotaRecoveryCurrent(ctx, recovery_generation))) {
    intent.unlock();  // L15
    const Error stale =
        Wrap(attempt_ctx.Err() ? attempt_ctx.Err() : ContextCanceled(), "WiFi 启动上下文失效");
    // The network is already up at this point, so it has to be taken down again. The status shows
    // only the stale-context reason, while the returned error also carries a teardown failure.
    const Error torn = steps_.teardown("quota_recovery_cancelled");
    Set([&](wifi::Status& s) {
      s.state = kStateError;
      s.error = stale.text();
    });
    const Error failure = Join({stale, torn});
    EmitWiFiFailed(failure);
    return failure;
  }
  // From here clear_cancel leaves the context alive, and runtime_cancel_ becomes the handle that
  // can end it.
  succeeded = true;
  runtime_cancel_ = cancel;
  Set([gateway](wifi::Status& s) {
    s.state = kStateOn;
    s.step = gateway ? "gateway_ready_for_setup" : "connected";
  });
  // The attempt's closing lines read the backend's records, which must not
  // wait under intent_mu: they follow once it is released.
  const bool sent = EmitWiFiReady(/*close_attempt=*/false);
  if (sent && tracker && !tracker->MarkReady()) {
    tracker_handed_over = true;
    StartDeviceFunnelSampler(attempt_ctx, tracker);
  }
  intent.unlock();
  if (sent) FinishAttemptEvent("ready", "", {});
  tel_.Flush();
  return {};
}

}  // namespace vx::wifi
