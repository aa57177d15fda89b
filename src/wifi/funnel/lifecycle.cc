// The device tracker's life with the controller: one per hotspot attempt,
// made at its start, handed over at its ready mark together with the peer
// sampler, closed by the next attempt, a failure or the teardowns.
#include "wifi/controller/controller.h"

namespace vx::wifi {

std::shared_ptr<DeviceFunnelTracker> Controller::BeginDeviceFunnelLifecycle() {
  CloseDeviceFunnel(false);
  if (!device_funnel_factory_) return nullptr;
  auto made = device_funnel_factory_(tel_);
  if (!made.ok()) {
    Print("[wifi] 设备漏斗初始化不可用\n");
    return nullptr;
  }
  std::shared_ptr<DeviceFunnelTracker> tracker = std::move(*made);
  if (tracker) {
    std::lock_guard lock(mu_);
    device_funnel_ = tracker;
  }
  return tracker;
}

void Controller::CloseDeviceFunnel(bool emit_leave) {
  StopDeviceFunnelSampler();
  std::shared_ptr<DeviceFunnelTracker> tracker;
  {
    std::lock_guard lock(mu_);
    tracker = std::move(device_funnel_);
    device_funnel_.reset();
    clients_n_ = 0;
    clients_at_ = {};
  }
  if (!tracker) return;
  auto [ctx, cancel] = WithTimeout(Context(), opts_.seams.limits.device_funnel_close);
  (void)tracker->CloseContext(ctx, emit_leave);
}

void Controller::StartDeviceFunnelSampler(const Context& ctx,
                                          const std::shared_ptr<DeviceFunnelTracker>& tracker) {
  if (!tracker) return;
  StopDeviceFunnelSampler();
  AttemptBackend backend;
  std::shared_ptr<ModernControllerSession> session;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (device_funnel_ != tracker) return;
    backend = active_backend_;
    session = modern_session_;
    generation = attempt_generation_;
  }
  if (!device_peer_query_) return;
  // Checked under mu at each tick and before each answer is used, so a
  // sampler never feeds the tracker of a later attempt.
  auto current_locked = [this, tracker, generation] {
    return device_funnel_ == tracker && attempt_generation_ == generation;
  };

  auto [sampler_ctx, sampler_cancel] = WithCancel(ctx);
  auto cancel = std::make_shared<Canceller>(std::move(sampler_cancel));
  auto done = std::make_shared<modernhotspot::Signal>();
  {
    std::lock_guard lock(mu_);
    if (!current_locked()) {
      cancel->Cancel();
      done->Close();
      return;
    }
    device_sampler_cancel_ = cancel;
    device_sampler_done_ = done;
  }

  const SteadyDuration every =
      device_sample_every_ > SteadyDuration::zero() ? device_sample_every_ : kDeviceSampleEvery;
  PeerSamplerConfig config{.query = [query = device_peer_query_, backend, session](
                                        const Context& c) { return query(c, backend, session); },
                           .query_timeout = opts_.seams.limits.device_peer_query,
                           .ticks = device_sample_ticks_(every),
                           .current =
                               [this, current_locked] {
                                 std::lock_guard lock(mu_);
                                 return current_locked();
                               },
                           .reconcile =
                               [tracker](const std::vector<std::string>& peers) {
                                 // The coordinator's refusals are for the tracker's callers to
                                 // ignore; what came with them is queued.
                                 (void)tracker->ReconcileAuthenticatedPeers(peers);
                               },
                           // Owned by the task group, which joins it when the controller goes.
                           .start_query_task =
                               [this](std::function<void()> body) {
                                 tasks_.Start([body = std::move(body)](const Context&) { body(); });
                               }};
  auto shared_config = std::make_shared<PeerSamplerConfig>(std::move(config));
  const bool started = tasks_.Start(
      [sampler_ctx = sampler_ctx, cancel, done, shared_config](const Context& life) mutable {
        std::stop_callback on_life(life.StopToken(), [cancel] { cancel->Cancel(); });
        RunPeerSampler(sampler_ctx, *shared_config);
        // What it held goes before it says it is done.
        shared_config.reset();
        done->Close();
      });
  if (!started) {
    cancel->Cancel();
    done->Close();
  }
}

void Controller::StopDeviceFunnelSampler() {
  std::shared_ptr<Canceller> cancel;
  DoneSignal done;
  {
    std::lock_guard lock(mu_);
    cancel = std::move(device_sampler_cancel_);
    done = std::move(device_sampler_done_);
    device_sampler_cancel_.reset();
    device_sampler_done_.reset();
  }
  if (cancel) cancel->Cancel();
  // The sampler ends at its next wait; its query task is not waited for.
  if (done) done->Wait(Context());
}

}  // namespace vx::wifi
