// Status and its client count: a recount at most every 3 s while on, once
// for concurrent callers, kept only for the attempt it was taken for.
#include "wifi/controller/controller.h"

namespace vx::wifi {

// Peers of the legacy hotspot's network, or ARP entries in it.
inline constexpr std::string_view kHotspotClientPrefix = "192.168.137.";

wifi::Status Controller::Status() {
  wifi::Status out;
  std::shared_ptr<DeviceFunnelTracker> tracker;
  ConnectionMode active_mode;
  AttemptBackend backend;
  std::shared_ptr<ModernControllerSession> session;
  uint64_t generation = 0;
  bool due = false;
  {
    std::lock_guard lock(mu_);
    out = st_;
    tracker = device_funnel_;
    active_mode = active_mode_;
    backend = active_backend_;
    session = modern_session_;
    generation = attempt_generation_;
    const SteadyTime now = Now();
    due = !IsGatewayMode(active_mode) && !tracker && st_.state == kStateOn &&
          now - clients_at_ > kClientsRecountAfter;
    if (due) clients_at_ = now;
  }
  if (due) {
    const int count = CountClientsNow(backend, session);
    std::lock_guard lock(mu_);
    if (count >= 0 && attempt_generation_ == generation && active_backend_ == backend) {
      clients_n_ = count;
    }
  }
  if (out.state == kStateOn) {
    if (IsGatewayMode(active_mode)) {
      out.clients = out.gateway_setup.device_count;
    } else if (tracker) {
      out.clients = tracker->Count();
    } else {
      std::lock_guard lock(mu_);
      out.clients = clients_n_;
    }
  }
  out.engine = eng_->Status();
  return out;
}

int Controller::CountClientsNow(const AttemptBackend& backend,
                                const std::shared_ptr<ModernControllerSession>& session) {
  if (backend == kAttemptModern && session) {
    auto [ctx, cancel] = WithTimeout(tasks_.life(), opts_.seams.limits.clients_query);
    auto clients = session->Clients(ctx);
    if (!clients.ok()) return -1;
    return static_cast<int>(clients->size());
  }
  return count_clients_(kHotspotClientPrefix);
}

}  // namespace vx::wifi
