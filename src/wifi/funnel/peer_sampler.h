// The peer sampler of a connected hotspot attempt: asks the hotspot who is
// connected at once and then every period, one query at a time, each
// bounded, and hands each answer to the attempt's tracker while the
// attempt is still the controller's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/doorbell.h"
#include "wifi/controller/modes.h"
#include "wifi/modern/backend_interfaces.h"

namespace vx::wifi {

inline constexpr SteadyDuration kDevicePeerQueryTimeout = std::chrono::seconds(2);

struct PeerSample {
  std::vector<std::string> peers;  // MAC addresses
  bool ok = false;
};

// Who is connected to the hotspot of `backend`, within `ctx`.
using DevicePeerQuery =
    std::function<PeerSample(const Context& ctx, const AttemptBackend& backend,
                             const std::shared_ptr<ModernControllerSession>& session)>;

// The production query: an ended context gives nothing; the Mobile
// Hotspot's clients for "modern" (nothing without a session or on its
// error), else the legacy hosted network's authenticated peers.
PeerSample QueryAuthenticatedDevicePeers(const Context& ctx, const AttemptBackend& backend,
                                         const std::shared_ptr<ModernControllerSession>& session);

// The sampler's period as it waits between its events.
class PeerSampleTicks {
 public:
  virtual ~PeerSampleTicks() = default;
  // Waits until the next tick is due, `bell` rings or `ctx` ends; true
  // when it returns for a tick (each tick is returned once).
  virtual bool Wait(const Context& ctx, Doorbell& bell) = 0;
};
// Ticks every `period` on the steady clock; missed ticks are skipped.
using PeerSampleTicksFactory =
    std::function<std::unique_ptr<PeerSampleTicks>(SteadyDuration period)>;
std::unique_ptr<PeerSampleTicks> NewSteadyPeerSampleTicks(SteadyDuration period);

struct PeerSamplerConfig {
  // The query, bound to the attempt's backend and session.
  std::function<PeerSample(const Context& ctx)> query;
  SteadyDuration query_timeout = kDevicePeerQueryTimeout;
  std::shared_ptr<PeerSampleTicks> ticks;
  // Whether the attempt the sampler was started for is still the
  // controller's; checked at each tick and before each answer is used.
  std::function<bool()> current;
  // Hands an answer on (the tracker's reconciliation).
  std::function<void(const std::vector<std::string>& peers)> reconcile;
  // Starts the query task; the sampler does not wait for it. It ends when
  // the sampler does, at most one query later.
  std::function<void(std::function<void()> body)> start_query_task;
};

// The sampler task: runs until `ctx` ends or its attempt is no longer
// current, then ends the query task's context too.
void RunPeerSampler(const Context& ctx, const PeerSamplerConfig& config);

}  // namespace vx::wifi
