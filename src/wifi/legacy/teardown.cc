// The one teardown every disconnect, quota stop and failure runs. A
// gateway connection and a Mobile Hotspot attempt go to their own; a
// legacy attempt is undone here in a fixed order, each step only as far as
// its flag says the attempt got. A failed undo keeps its flag and the
// journal for the next attempt's pre-heal and the offline recovery; the
// engine and the DHCP server are stopped and closed whatever failed.
#include "wifi/controller/controller.h"
#include "wifi/dhcp/dhcp_server.h"
#include "wifi/legacy/error_fields.h"

namespace vx::wifi {

Error Controller::Teardown(std::string_view reason) {
  StopDeviceFunnelSampler();
  bool gateway = false;
  bool modern = false;
  bool start_called = false;
  {
    std::lock_guard lock(mu_);
    gateway = IsGatewayMode(active_mode_);
    modern = active_backend_ == kAttemptModern;
    start_called = modern_start_called_;
  }
  if (gateway) {
    tel_.Emit("disconnect", telemetry::kResultOk, "", reason, {},
              telemetry::Extra{{"mode", "gateway"}});
    const Error err = TeardownGateway(reason);
    CloseDeviceFunnel(false);
    tel_.Flush();
    return err;
  }
  if (modern) {
    tel_.Emit("disconnect", telemetry::kResultOk, "", reason, {});
    const ModernTeardownOutcome torn = steps_.teardown_modern(reason);
    CloseDeviceFunnel(start_called && torn.hotspot_stopped);
    tel_.Flush();
    return torn.error;
  }
  return TeardownLegacy(reason);
}

Error Controller::TeardownLegacy(std::string_view reason) {
  std::shared_ptr<Canceller> runtime;
  {
    std::lock_guard intent(intent_mu_);
    runtime = std::move(runtime_cancel_);
    runtime_cancel_.reset();
  }
  if (runtime) runtime->Cancel();

  std::shared_ptr<DhcpServer> server;
  bool ics_owned = false;
  std::string ics_public;
  std::string ics_private;
  bool bypass_attempted = false;
  bool hotspot_owned = false;
  bool command_attempted = false;
  bool runtime_owned = false;
  uint32_t hotspot = 0;
  uint32_t tun = 0;
  bool already_torn = false;
  {
    std::lock_guard lock(mu_);
    already_torn = torn_;
    torn_ = true;
    server = dhcp_;
    ics_owned = ics_owned_;
    ics_public = ics_public_guid_;
    ics_private = ics_private_guid_;
    bypass_attempted = bypass_attempted_;
    hotspot_owned = hotspot_owned_;
    command_attempted = hotspot_command_attempted_;
    runtime_owned = runtime_owned_;
    hotspot = hotspot_idx_;
    tun = tun_idx_;
  }
  if (already_torn) {
    CloseDeviceFunnel(false);
    return {};
  }

  EmitHotspotSnapshot("pre_teardown", "ok", 0);
  tel_.Emit("disconnect", telemetry::kResultOk, "", reason, {});
  // No reply leaves while the network is taken apart.
  if (server) server->Deactivate();

  std::vector<Error> errors;
  bool clean = true;
  auto failed = [&](const Error& err, std::string_view context) {
    errors.push_back(Wrap(err, context));
    clean = false;
  };

  if (ics_owned) {
    if (Error err = m_->DisableSharingExact(ics_public, ics_private)) {
      failed(err, "按 ownership 关闭 ICS");
      tel_.Emit("teardown_ics", telemetry::kResultFail, "disable_sharing", err.text(), {},
                WithErrorFields({}, err));
    } else {
      std::lock_guard lock(mu_);
      ics_owned_ = false;
    }
  }
  if (bypass_attempted) {
    if (Error err = m_->DisableBypassRouter(hotspot, tun)) {
      failed(err, "拆除旁路路由");
      tel_.Emit("teardown_bypass", telemetry::kResultFail, "disable_bypass", err.text(), {});
    } else {
      std::lock_guard lock(mu_);
      bypass_attempted_ = false;
    }
  }
  bool hotspot_stopped = false;
  if (hotspot_owned) {
    // No limit of its own: a WLAN call cannot be interrupted once begun,
    // and a stop abandoned at a limit could land after the next attempt
    // started its hosted network.
    if (Error err = m_->StopHotspot()) {
      failed(err, "停止热点");
      tel_.Emit("teardown_hotspot", telemetry::kResultFail, "stop_hotspot", err.text(), {});
    } else {
      hotspot_stopped = true;
      std::lock_guard lock(mu_);
      hotspot_owned_ = false;
    }
  } else if (command_attempted && runtime_owned) {
    // A start command whose ownership was never proven: only the journals
    // can tell whether the hosted network is ours to stop.
    if (Error err = m_->CleanupRuntimeResidue()) {
      failed(err, "只读确认未拥有热点");
      tel_.Emit(
          "teardown_hotspot", telemetry::kResultFail, "hotspot_ownership_unproven", err.text(), {},
          WithErrorFields(telemetry::Extra{{"operation", "hotspot_starting_postcheck"}}, err));
    } else {
      runtime_owned = false;
      std::lock_guard lock(mu_);
      hotspot_command_attempted_ = false;
      runtime_owned_ = false;
    }
  }
  if (runtime_owned && clean) {
    if (Error err = m_->ClearRuntimeOwnership()) {
      errors.push_back(Wrap(err, "清除 runtime ownership"));
    } else {
      std::lock_guard lock(mu_);
      runtime_owned_ = false;
    }
  }
  Set([](wifi::Status& s) {
    s.hotspot_on = false;
    s.ics_bound = false;
  });

  if (Error err = DownEngineModern()) {
    errors.push_back(Wrap(err, "停止数据面"));
  } else {
    // Retires the bypass journal's TUN authority: op_mu is held.
    const winnet::StaleTunCleanup cleaned = m_->CleanupStaleTun(opts_.tun_prefix);
    if (cleaned.error) {
      errors.push_back(Wrap(cleaned.error, "清理残留 tun"));
    } else if (!cleaned.adapters.empty()) {
      tel_.Emit("teardown_cleanup", telemetry::kResultOk, "", "", {},
                telemetry::Extra{{"stale_tun", cleaned.adapters.size()}});
    }
  }

  if (server) {
    if (Error err = server->Close()) {
      errors.push_back(Wrap(err, "关闭 DHCP/恢复 SharedAccess"));
      tel_.Emit("teardown_dhcp", telemetry::kResultFail, "dhcp_close", err.text(), {});
    }
    std::lock_guard lock(mu_);
    if (dhcp_ == server) dhcp_.reset();
  }

  CloseDeviceFunnel(hotspot_stopped);
  tel_.Flush();
  return Join(std::move(errors));
}

}  // namespace vx::wifi
