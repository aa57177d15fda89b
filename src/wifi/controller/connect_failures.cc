// How a failed bring-up ends: the gateway fallback offer or "error", and
// the DHCP server's failure right after the bring-up.
#include "wifi/controller/controller.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {
// DecideFallback says whether gateway mode may be offered, and the preflight has the last word:
// the record gets the offer only when both agree, else the state is "error". The bring-up's error
// is returned either way, so an offer still counts as a failed connect.
Error Controller::FinishFailedBringUp(const Context& ctx, const Error& err,
                                      const ModernHardwareDecision& hardware) {
  std::string step;
  ConnectionMode active;
  {
    // Both fields are copied out so that mu_ is free again before the step functions run; Set
    // takes it once more below.
    std::lock_guard lock(mu_);
    step = attempt_step_;
    active = active_mode_;
  }
  const LegacyFailureFields legacy =
      steps_.legacy_failure ? steps_.legacy_failure(err) : LegacyFailureFields{};
  const FallbackDecision decision = DecideFallback(err, step, active, legacy);
  Error failure = err;
  bool offered = false;
  if (decision.offerable) {
    const std::string_view wifi_state = hardware.physical_count >= 1 ? "present" : "unknown";
    if (Error preflight = steps_.preflight_gateway_fallback(ctx, decision.reason, wifi_state)) {
      failure = Join({preflight, err});
    } else {
      offered = true;
    }
  }
  // The code is looked up in the joined failure, so a gateway code wins over decision.code, which
  // serves only when none is found.
  const std::string gateway_code = winnet::GatewayCodeOf(failure);
  Set([&](wifi::Status& s) {
    if (offered) {
      s.state = kStateFallbackOffer;
      s.fallback = {.offered = true, .reason_code = decision.reason};
    } else {
      s.state = kStateError;
      s.fallback = {};
    }
    s.error = failure.text();
    s.error_code = gateway_code.empty() ? decision.code : gateway_code;
    s.attempt_count = decision.attempt_count;
    s.probe_phase = decision.probe_phase;
  });
  EmitWiFiFailed(failure);
  return failure;
}

// The teardown comes before the gateway preflight, and its error is joined to the DHCP one, so
// neither is lost from the text.
Error Controller::FinishDhcpFailure(const Context& ctx, const Error& queue_err) {
  const Error torn = steps_.teardown("dhcp_authority_lost");
  Error failure = Join({Wrap(queue_err, "DHCP 运行期 authority 失效"), torn});
  SetAttemptStep("dhcp_authority");
  bool gateway = false;
  {
    std::lock_guard lock(mu_);
    gateway = IsGatewayMode(active_mode_);
  }
  bool offered = false;
  // An attempt already in gateway mode has nothing to fall back to, so it skips the preflight and
  // ends in "error".
  if (!gateway) {
    if (Error preflight = steps_.preflight_gateway_fallback(ctx, "dhcp_start_failed", "present")) {
      failure = Join({preflight, failure});
    } else {
      offered = true;
    }
  }
  const std::string gateway_code = winnet::GatewayCodeOf(failure);
  Set([&](wifi::Status& s) {
    if (offered) {
      s.state = kStateFallbackOffer;
      s.fallback = {.offered = true, .reason_code = "dhcp_start_failed"};
    } else {
      s.state = kStateError;
      s.fallback = {};
    }
    s.error_code = gateway_code.empty() ? std::string("dhcp_start_failed") : gateway_code;
    s.error = failure.text();
  });
  EmitWiFiFailed(failure);
  return failure;
}

}  // namespace vx::wifi
