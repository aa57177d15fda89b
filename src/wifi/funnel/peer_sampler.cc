#include "wifi/funnel/peer_sampler.h"

#include <utility>

#include "base/mailbox.h"

namespace vx::wifi {
namespace {

// What the sampler and its query task share; the query task holds it as
// long as it runs, the sampler not waiting for it.
struct SamplerChannels {
  Doorbell bell;  // rung by a result
  Mailbox<bool> requests;
  Mailbox<PeerSample> results{&bell};
};

class SteadyPeerSampleTicks final : public PeerSampleTicks {
 public:
  explicit SteadyPeerSampleTicks(SteadyDuration period)
      : period_(period > SteadyDuration::zero() ? period : std::chrono::milliseconds(1)),
        next_(SaturatingAdd(SteadyClock::now(), period_)) {}

  bool Wait(const Context& ctx, Doorbell& bell) override {
    for (;;) {
      const SteadyTime now = SteadyClock::now();
      if (now >= next_) {
        // Missed ticks are skipped: the next one is the first after now.
        while (next_ <= now) next_ = SaturatingAdd(next_, period_);
        return true;
      }
      const Doorbell::WaitResult woke = bell.Wait(ctx, next_);
      if (woke.rung || woke.context_done) return false;
    }
  }

 private:
  const SteadyDuration period_;
  SteadyTime next_;
};

}  // namespace

std::unique_ptr<PeerSampleTicks> NewSteadyPeerSampleTicks(SteadyDuration period) {
  return std::make_unique<SteadyPeerSampleTicks>(period);
}

void RunPeerSampler(const Context& ctx, const PeerSamplerConfig& config) {
  auto channels = std::make_shared<SamplerChannels>();
  // Ended when the sampler ends, so the query task does not outlive it by
  // more than the query it runs.
  auto [query_ctx, query_cancel] = WithCancel(ctx);
  config.start_query_task(
      [channels, query_ctx = query_ctx, query = config.query, timeout = config.query_timeout] {
        for (;;) {
          if (!channels->requests.Receive(query_ctx).ok()) return;
          auto [bounded, cancel] = WithTimeout(query_ctx, timeout);
          PeerSample sample = query(bounded);
          if (query_ctx.Done()) return;
          channels->results.Put(std::move(sample));
        }
      });

  // The first request at once: the first sample does not wait a period.
  channels->requests.Put(true);
  bool outstanding = true;
  for (;;) {
    const bool tick = config.ticks->Wait(ctx, channels->bell);
    if (ctx.Done()) break;
    if (std::optional<PeerSample> sample = channels->results.TryReceive()) {
      outstanding = false;
      if (sample->ok && config.current()) config.reconcile(sample->peers);
    }
    if (tick) {
      if (!config.current()) break;
      if (!outstanding) {
        channels->requests.Put(true);
        outstanding = true;
      }
    }
  }
  query_cancel.Cancel();
}

}  // namespace vx::wifi
