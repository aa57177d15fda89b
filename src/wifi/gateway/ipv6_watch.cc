// The IPv6 risk of gateway mode: marked when the preflight finds an IPv6
// default route, then watched for up to its limit. Each network change is
// checked again; once the risk is gone a status that failed on it becomes
// the gateway offer. The program itself changes nothing in IPv6.
#include "wifi/controller/controller.h"
#include "wifi/gateway/ipv6_verdict.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {
namespace {

// A watcher reports the risk on this many rechecks at most.
constexpr int kRiskyRechecks = 3;

}  // namespace

void Controller::ArmGatewayIPv6Blocked(
    std::shared_ptr<winnet::NetworkChangeSubscription> subscription, std::string_view reason,
    std::string_view wifi_state) {
  const std::string state = wifi_state.empty() || wifi_state == kWiFiUnknown
                                ? GatewayPhysicalWiFiState()
                                : std::string(wifi_state);
  const std::string_view decision = state == kWiFiPresent ? "hotspot_repair" : "fail_closed";
  const uint64_t generation = subscription ? subscription->Generation() : 0;

  // The watcher outlives the connect that armed it: its context comes from
  // the controller's own life.
  Context watch_ctx;
  std::shared_ptr<Canceller> cancel;
  DoneSignal done;
  if (subscription) {
    auto [ctx, canceller] = WithCancel(tasks_.life());
    watch_ctx = std::move(ctx);
    cancel = std::make_shared<Canceller>(std::move(canceller));
    done = std::make_shared<modernhotspot::Signal>();
  }

  std::shared_ptr<winnet::NetworkChangeSubscription> old_subscription;
  std::shared_ptr<Canceller> old_cancel;
  DoneSignal old_done;
  {
    std::lock_guard lock(mu_);
    old_subscription = std::exchange(gateway_ipv6_watch_, subscription);
    old_cancel = std::exchange(gateway_ipv6_watch_cancel_, cancel);
    old_done = std::exchange(gateway_ipv6_watch_done_, done);
    gateway_ipv6_watch_active_ = subscription != nullptr;
    gateway_ipv6_blocked_ = true;
    gateway_ipv6_generation_ = generation;
    gateway_ipv6_fallback_reason_ = std::string(reason);
    gateway_ipv6_wifi_state_ = state;
  }
  if (old_subscription && old_subscription != subscription) {
    StopGatewayIPv6WatchResources(old_subscription, old_cancel, old_done);
  }
  EmitGatewayIPv6Preflight(generation, "risk", state, decision, false,
                           winnet::kGatewayIPv6BypassRisk);
  if (!subscription) return;
  const bool started =
      tasks_.Start([this, watch_ctx, subscription, generation, done](const Context&) {
        WatchGatewayIPv6NetworkChange(watch_ctx, subscription, generation, done);
      });
  if (!started) {  // the controller is going: nobody will watch
    ClearGatewayIPv6Watcher(subscription);
    (void)subscription->Close();
    done->Close();
  }
}

void Controller::WatchGatewayIPv6NetworkChange(
    const Context& ctx, const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription,
    uint64_t generation, const DoneSignal& done) {
  auto [timer, stop_timer] = WithTimeout(ctx, opts_.seams.limits.gateway_ipv6_watch);
  struct Exit {
    Controller* c;
    Canceller& stop_timer;
    const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription;
    const DoneSignal& done;
    ~Exit() {
      stop_timer.Cancel();
      c->ClearGatewayIPv6Watcher(subscription);
      (void)subscription->Close();
      done->Close();
    }
  } exit{this, stop_timer, subscription, done};

  uint64_t last = generation;
  int risky = 0;
  for (;;) {
    // The queue is never closed: the timer and the context end the wait.
    auto changed = subscription->Changes().Receive(timer);
    if (!changed.ok()) return;
    if (*changed <= last) continue;

    Error err;
    {
      auto [check_ctx, cancel_check] = WithTimeout(ctx, opts_.seams.limits.gateway_ipv6_recheck);
      err = RunValidatedGatewayPreflight(check_ctx).error;
    }
    if (ctx.Done()) return;
    const std::string wifi_state = GatewayPhysicalWiFiState();
    const GatewayIPv6Verdict verdict = GatewayIPv6VerdictOf(err, wifi_state);
    const bool risk = verdict.code == winnet::kGatewayIPv6BypassRisk;
    {
      std::lock_guard lock(mu_);
      if (gateway_ipv6_watch_ != subscription) return;  // replaced meanwhile
      gateway_ipv6_blocked_ = risk;
      gateway_ipv6_generation_ = *changed;
      // Only a status that failed on this very risk becomes the offer; a
      // new connect has moved it on already.
      const std::string& reason = gateway_ipv6_fallback_reason_;
      if (!err && !reason.empty() && st_.state == kStateError &&
          st_.error_code == winnet::kGatewayIPv6BypassRisk) {
        st_.state = kStateFallbackOffer;
        st_.error_code = reason;
        st_.fallback = {.offered = true, .reason_code = reason};
      }
    }
    EmitGatewayIPv6Preflight(*changed, verdict.ipv6_state, wifi_state, verdict.decision, true,
                             verdict.code);
    if (!risk || risky + 1 >= kRiskyRechecks) return;
    ++risky;
    last = *changed;
  }
}

void Controller::ClearGatewayIPv6Watcher(
    const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription) {
  std::lock_guard lock(mu_);
  if (gateway_ipv6_watch_ != subscription) return;
  gateway_ipv6_watch_.reset();
  gateway_ipv6_watch_cancel_.reset();
  gateway_ipv6_watch_done_.reset();
  gateway_ipv6_watch_active_ = false;
}

void Controller::StopGatewayIPv6WatchResources(
    const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription,
    const std::shared_ptr<Canceller>& cancel, const DoneSignal& done) {
  if (cancel) cancel->Cancel();
  if (subscription) (void)subscription->Close();
  if (done) {
    auto [wait, stop_wait] = WithTimeout(Context(), opts_.seams.limits.gateway_ipv6_stop_wait);
    (void)done->Wait(wait);
  }
}

}  // namespace vx::wifi
