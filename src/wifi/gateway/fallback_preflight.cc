// Whether gateway mode can serve this LAN once a hotspot attempt failed (or
// the PC has no Wi-Fi at all), with the IPv6 risk answered at once while a
// watcher still looks at it.
#include "wifi/controller/controller.h"
#include "wifi/gateway/ipv6_verdict.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {

// A result that came without an error but does not validate becomes an error here, so callers need
// to look only at the error.
winnet::GatewayPreflightOutcome Controller::RunValidatedGatewayPreflight(const Context& ctx) {
  winnet::GatewayPreflightOutcome out = gateway_ops_->GatewayPreflightContext(ctx);
  if (!out.error) out.error = out.preflight.Validate();
  return out;
}

// Null means either that no subscribe function is set or that subscribing failed; callers must
// accept it.
std::shared_ptr<winnet::NetworkChangeSubscription> Controller::SubscribeGatewayNetworkChanges(
    const Context& ctx) {
  if (!gateway_network_subscribe_) return nullptr;
  auto subscribed = gateway_network_subscribe_(ctx);
  // Without one the risk is still marked, only nobody watches it.
  return subscribed.ok() ? *subscribed : nullptr;
}

// A failed inventory gives "unknown", not "absent": no answer is no proof that the adapter is
// missing.
std::string Controller::GatewayPhysicalWiFiState() {
  auto inventory =
      gateway_wifi_probe_ ? gateway_wifi_probe_() : winnet::InspectPhysicalWiFiHardware();
  if (!inventory.ok()) return std::string(kWiFiUnknown);
  return std::string(inventory->count > 0 ? kWiFiPresent : kWiFiAbsent);
}

// Only "safe" is sent as ok; "unavailable" counts as a failure just as "risk" does.
void Controller::EmitGatewayIPv6Preflight(uint64_t generation, std::string_view ipv6_state,
                                          std::string_view wifi_state, std::string_view decision,
                                          bool recheck, std::string_view code) {
  tel_.Emit("gateway_ipv6_preflight",
            ipv6_state == "safe" ? telemetry::kResultOk : telemetry::kResultFail, code, "", {},
            telemetry::Extra{{"network_change_generation", generation},
                             {"gateway_ipv6_state", ipv6_state},
                             {"wifi_hardware", wifi_state},
                             {"fallback_decision", decision},
                             {"auto_recheck", recheck}});
}

Error Controller::PreflightGatewayFallback(const Context& ctx, std::string_view reason,
                                           std::string_view wifi_state) {
  if (!gateway_ops_) return winnet::NewGatewayError(winnet::kGatewayAdapterUnsupported, {});
  {
    std::lock_guard lock(mu_);
    // An active watcher already rechecks on network changes, so its answer is reused and its watch
    // not replaced. A block that nobody watches is checked again.
    if (gateway_ipv6_blocked_ && gateway_ipv6_watch_active_) {
      return winnet::NewGatewayError(winnet::kGatewayIPv6BypassRisk, {});
    }
  }
  std::shared_ptr<winnet::NetworkChangeSubscription> subscription =
      SubscribeGatewayNetworkChanges(ctx);
  const winnet::GatewayPreflightOutcome checked = RunValidatedGatewayPreflight(ctx);
  const GatewayIPv6Verdict verdict = GatewayIPv6VerdictOf(checked.error, wifi_state);
  // Arming takes over the subscription and emits the event itself, hence the return before the
  // close and the emit below.
  if (checked.error && verdict.code == winnet::kGatewayIPv6BypassRisk) {
    ArmGatewayIPv6Blocked(std::move(subscription), reason, wifi_state);
    return checked.error;
  }
  if (subscription) (void)subscription->Close();
  // Without a reason no failed hotspot stands behind the check, and the pass is kept for
  // GatewayPreflightStep to use once instead of checking again. With a reason it is only an
  // answer, and nothing is primed.
  if (!checked.error && reason.empty()) {
    std::lock_guard lock(mu_);
    gateway_preflight_ = checked.preflight;
    gateway_preflight_primed_ = true;
  }
  EmitGatewayIPv6Preflight(0, verdict.ipv6_state, wifi_state, verdict.decision, false,
                           verdict.code);
  return checked.error;
}

}  // namespace vx::wifi
