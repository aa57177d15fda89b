// The device tracker of one hotspot attempt: runs the device coordinator's
// operations, queues the events they give and sends them from one worker
// task, held back until the attempt has been reported ready ("wifi_ready"),
// so a failed attempt never reports its devices.
//
//   auto tracker = NewDeviceFunnelTracker(std::move(coordinator), reporter, attempt);
//   tracker->Join(mac);            // from the DHCP server's callbacks
//   tracker->MarkReady();          // right after "wifi_ready" was sent
//   tracker->CloseContext(ctx, /*emit_leave=*/true);
//
// The operations hold the tracker's lock while they call the coordinator
// and queue (the coordinator's lock is inside it) and never wait on the
// queue: a full queue drops the batch. The worker is the only sender, so
// events go out in the order their operations ran. The tracker owns its
// worker: its destruction aborts and joins it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "devicefunnel/coordinator.h"
#include "modernhotspot/signal.h"
#include "telemetry/reporter.h"
#include "wifi/funnel/device_funnel_reporter.h"

namespace vx::wifi {

inline constexpr size_t kDeviceFunnelQueueCapacity = 1024;
// The attempt identifier's length (16 hexadecimal characters).
inline constexpr size_t kDeviceFunnelAttemptLength = 16;
// How long a joined device may go unseen before it leaves ("peer_timeout").
inline constexpr std::chrono::seconds kDeviceFunnelLeaveTimeout{60};

// The event the worker turns into the engine event "client_joined".
inline constexpr std::string_view kLegacyClientJoinedEvent = "_legacy_client_joined";

inline constexpr std::string_view kDeviceFunnelUnavailable =
    "device funnel tracker dependencies are unavailable";
inline constexpr std::string_view kDeviceFunnelClosed = "device funnel tracker is closed";
inline constexpr std::string_view kDeviceFunnelQueueFull = "device funnel queue is full";

// From the operations to the worker: events in order, or (`ready`, no
// events) the mark that the attempt is ready.
struct DeviceFunnelBatch {
  std::vector<devicefunnel::Event> events;
  bool ready = false;
};

// An event as it is sent: an unsigned 64-bit attribute becomes signed, and
// one past the signed range is left out; other values are kept.
devicefunnel::Event ConvertDeviceFunnelEvent(const devicefunnel::Event& event);

class DeviceFunnelTracker {
 public:
  ~DeviceFunnelTracker();
  DeviceFunnelTracker(const DeviceFunnelTracker&) = delete;
  DeviceFunnelTracker& operator=(const DeviceFunnelTracker&) = delete;

  // Each runs one coordinator operation ("dhcp_discover", "dhcp_ack",
  // "dhcp_release") and queues its events. The coordinator's error comes
  // back with the events queued all the same; a full queue joins "device
  // funnel queue is full"; a closed tracker gives "device funnel tracker is
  // closed" and runs nothing.
  Error Observe(std::string_view mac);
  Error Join(std::string_view mac);
  Error Leave(std::string_view mac);
  // Queues the legacy join's engine event.
  Error LegacyClientJoined();
  Error ReconcileAuthenticatedPeers(std::span<const std::string> macs);
  // Queues the ready mark: the held events go, later ones flow at once.
  // Only the first mark counts.
  Error MarkReady();
  // Closes the tracker: with `emit_leave` every joined device leaves
  // ("hotspot_stopped") first; then waits for the worker within `ctx`.
  // When `ctx` ends first the worker is aborted before its next event and
  // ctx's error returned. A second close only waits.
  Error CloseContext(const Context& ctx, bool emit_leave);
  // Devices joined now.
  int Count();

 private:
  friend Result<std::shared_ptr<DeviceFunnelTracker>> NewDeviceFunnelTracker(
      std::unique_ptr<devicefunnel::Coordinator>, std::shared_ptr<DeviceFunnelReporter>,
      std::string, std::function<void()>);

  DeviceFunnelTracker(std::unique_ptr<devicefunnel::Coordinator> coordinator,
                      std::shared_ptr<DeviceFunnelReporter> reporter, std::string attempt,
                      std::function<void()> emit_legacy_client_joined);

  // One coordinator operation under the lock, its events queued.
  Error Transition(const std::function<devicefunnel::Changes()>& operation);
  // mu_ held.
  bool QueueLocked(const std::vector<devicefunnel::Event>& events);
  void Run();
  void Emit(const std::vector<devicefunnel::Event>& events);
  Error WaitDone(const Context& ctx);

  const std::unique_ptr<devicefunnel::Coordinator> coordinator_;
  const std::shared_ptr<DeviceFunnelReporter> reporter_;
  const std::string attempt_;
  const std::function<void()> emit_legacy_client_joined_;

  BoundedQueue<DeviceFunnelBatch> batches_{kDeviceFunnelQueueCapacity};
  // Ending it tells the worker to stop sending; cancelled at most once.
  Context abort_;
  Canceller abort_cancel_;
  modernhotspot::Signal done_;

  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_

  std::jthread worker_;  // last: started once everything it uses exists
};

// A tracker over `coordinator` sending to `reporter` under `attempt`
// (exactly 16 characters); "device funnel tracker dependencies are
// unavailable" otherwise. Its worker starts at once.
Result<std::shared_ptr<DeviceFunnelTracker>> NewDeviceFunnelTracker(
    std::unique_ptr<devicefunnel::Coordinator> coordinator,
    std::shared_ptr<DeviceFunnelReporter> reporter, std::string attempt,
    std::function<void()> emit_legacy_client_joined = {});

// The controller's tracker: the machine's device salt, a coordinator on the
// steady clock with a 60 s leave time-out, the reporter's current attempt,
// and the legacy join sent as the engine event "client_joined" ("ok").
Result<std::shared_ptr<DeviceFunnelTracker>> NewProductionDeviceFunnelTracker(
    const telemetry::Reporter& tel);

}  // namespace vx::wifi
