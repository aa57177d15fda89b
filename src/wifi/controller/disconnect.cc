// Disconnect, which pre-empts a connect in flight, and the watcher that
// tears the hotspot down when the program's DHCP server fails while on.
#include "wifi/controller/controller.h"
#include "wifi/dhcp/dhcp_server.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {

Error Controller::Down() {
  {
    std::lock_guard intent(intent_mu_);
    if (down_waiters_ == 0) ++down_epoch_;
    ++down_waiters_;
    cancel_requested_ = true;
    down_active_ = true;
    InvalidateQuotaRecovery();
    std::shared_ptr<Canceller> attempt = std::move(up_cancel_);
    std::shared_ptr<Canceller> runtime = TakeRuntimeCancelForDown();
    if (attempt) attempt->Cancel();
    if (runtime) runtime->Cancel();
  }

  std::lock_guard op(op_mu_);
  const Error torn = steps_.teardown("user_down");
  CancelTelemetryPrime();
  SetStatusAfterDown(torn);
  {
    std::lock_guard intent(intent_mu_);
    if (down_waiters_ > 0) --down_waiters_;
    down_active_ = down_waiters_ > 0;
  }
  return torn;
}

std::shared_ptr<Canceller> Controller::TakeRuntimeCancelForDown() {
  std::lock_guard lock(mu_);
  // A connected Mobile Hotspot or gateway session keeps its context until
  // its own teardown ends it.
  const bool keep =
      (active_backend_ == kAttemptModern || IsGatewayMode(active_mode_)) && st_.state == kStateOn;
  return keep ? nullptr : std::move(runtime_cancel_);
}

void Controller::SetStatusAfterDown(const Error& torn) {
  std::lock_guard lock(mu_);
  if (torn && (active_backend_ == kAttemptModern || IsGatewayMode(active_mode_))) {
    st_.state = kStateError;
    st_.step = "teardown_failed";
    st_.error = torn.text();
    if (IsGatewayMode(active_mode_)) st_.error_code = winnet::kGatewayCleanupFailed;
    return;
  }
  st_.state = kStateOff;
  st_.step = "off";
  st_.hotspot_on = false;
  st_.ics_bound = false;
  st_.error.clear();
  st_.error_code.clear();
  st_.attempt_count = 0;
  st_.probe_phase.clear();
  st_.active_mode.clear();
  st_.fallback = {};
  st_.gateway_setup = {};
  active_mode_.clear();
}

void Controller::WatchDHCPAuthority(std::shared_ptr<DhcpServer> server, const Context& life) {
  auto failure = server->fatal().Receive(life);
  if (!failure.ok() || !failure->error) return;  // closed, or the controller goes
  std::lock_guard op(op_mu_);
  {
    std::lock_guard lock(mu_);
    if (dhcp_ != server) return;  // replaced or closed meanwhile
  }
  const Error torn = steps_.teardown("dhcp_authority_lost");
  const Error joined = Join({Wrap(failure->error, "DHCP 运行期 authority 失效"), torn});
  tel_.Emit("dhcp_authority_runtime", telemetry::kResultFail, "authority_lost", joined.text(), {});
  SetAttemptStep("dhcp_authority");
  Set([&](wifi::Status& s) {
    s.state = kStateError;
    s.error = joined.text();
  });
}

}  // namespace vx::wifi
