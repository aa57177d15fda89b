#include <stop_token>

#include "base/ticker.h"
#include "telemetry/event_upload.h"
#include "telemetry/funnel/funnel_upload.h"
#include "telemetry/reporter.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {

void RequestFlush(ReporterCore& core) { (void)core.flush_requests.Put(true); }

void Reporter::Run(const Context& parent) const {
  // Its own handle, so the core outlives the worker whatever becomes of
  // the handle Run was called on.
  const Reporter self = *this;
  if (!self.core_) return;
  ReporterCore& core = *self.core_;
  auto derived = WithCancel(parent);
  const Context ctx = derived.first;
  const Canceller cancel = std::move(derived.second);
  // Closing the reporter ends this worker, and with it an upload in flight.
  std::stop_callback follow_close(core.worker_ctx.StopToken(), [&cancel] { cancel.Cancel(); });

  Ticker ticker(core.flush_every);
  for (;;) {
    (void)core.worker_bell.Wait(ctx, ticker.next_tick());
    if (ctx.Done()) return;
    const bool requested = core.flush_requests.TryReceive().has_value();
    const bool ticked = SteadyClock::now() >= ticker.next_tick();
    if (ticked) (void)ticker.Wait(ctx);  // due already: moves to the next tick
    // The upload steps report their own failures.
    if (requested || ticked) (void)self.FlushContext(ctx);
  }
}

void Reporter::Flush() const {
  if (core_) RequestFlush(*core_);
}

Error Reporter::FlushContext(const Context& ctx) const {
  if (!core_) return {};
  Error engine = FlushOnceContext(*core_, ctx);
  Error funnel = FlushFunnelOnceContext(*core_, ctx);
  return Join({std::move(engine), std::move(funnel)});
}

}  // namespace vx::telemetry
