/*
 * Turns device operations into telemetry events that a single worker thread sends. An operation
 * runs under mu_ and puts its events on a bounded queue as one batch. The worker collects batches
 * until the ready mark arrives, sends what it held, and from then on sends each batch as it comes.
 * Closing sets closed_ and closes the queue, then waits for done_, which the worker closes as its
 * last step.
 */
#include "wifi/funnel/device_funnel_tracker.h"

#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

namespace vx::wifi {

devicefunnel::Event ConvertDeviceFunnelEvent(const devicefunnel::Event& event) {
  devicefunnel::Event out{.name = event.name, .device_hash = event.device_hash};
  if (!event.attributes.is_object()) {
    out.attributes = event.attributes;
    return out;
  }
  for (const auto& [key, value] : event.attributes.items()) {
    if (!value.is_number_unsigned()) {
      out.attributes[key] = value;
      continue;
    }
    const auto v = value.get<std::uint64_t>();
    // The signed maximum is 2^63 - 1, so an attribute of 2^63 loses its key here; the cast below
    // would turn it negative.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
    out.attributes[key] = static_cast<std::int64_t>(v);
  }
  return out;
}

DeviceFunnelTracker::DeviceFunnelTracker(std::unique_ptr<devicefunnel::Coordinator> coordinator,
                                         std::shared_ptr<DeviceFunnelReporter> reporter,
                                         std::string attempt,
                                         std::function<void()> emit_legacy_client_joined)
    : coordinator_(std::move(coordinator)),
      reporter_(std::move(reporter)),
      attempt_(std::move(attempt)),
      emit_legacy_client_joined_(std::move(emit_legacy_client_joined)) {
  // Has to precede the worker's start, since Run receives with abort_. The parent is a fresh
  // context, so only abort_cancel_ ends it.
  std::tie(abort_, abort_cancel_) = WithCancel(Context());
  worker_ = std::jthread([this] { Run(); });
}

DeviceFunnelTracker::~DeviceFunnelTracker() {
  // Aborting comes first: closing the queue alone would let the worker send everything still in
  // it.
  abort_cancel_.Cancel();
  batches_.Close();
  // worker_ joins as it goes.
}

// One operation takes one queue slot however many events it gave, and a full queue loses them all
// together.
bool DeviceFunnelTracker::QueueLocked(const std::vector<devicefunnel::Event>& events) {
  DeviceFunnelBatch batch;
  batch.events.reserve(events.size());
  for (const devicefunnel::Event& e : events) batch.events.push_back(ConvertDeviceFunnelEvent(e));
  return batches_.TryPut(std::move(batch));
}

Error DeviceFunnelTracker::Transition(const std::function<devicefunnel::Changes()>& operation) {
  std::lock_guard lock(mu_);
  if (closed_) return MakeError(std::string(kDeviceFunnelClosed));
  devicefunnel::Changes changes = operation();
  // An operation without events needs no slot and cannot fail on a full queue. When the queue is
  // full, the coordinator has already run, and its change is not undone.
  if (!changes.events.empty() && !QueueLocked(changes.events)) {
    return vx::Join({changes.error, MakeError(std::string(kDeviceFunnelQueueFull))});
  }
  return changes.error;
}

Error DeviceFunnelTracker::Observe(std::string_view mac) {
  return Transition([&] { return coordinator_->Observe(mac, "dhcp_discover"); });
}

Error DeviceFunnelTracker::Join(std::string_view mac) {
  return Transition([&] { return coordinator_->Join(mac, "dhcp_ack"); });
}

Error DeviceFunnelTracker::Leave(std::string_view mac) {
  return Transition([&] { return coordinator_->Leave(mac, "dhcp_release"); });
}

Error DeviceFunnelTracker::LegacyClientJoined() {
  return Transition([] {
    // Bypasses the coordinator: the event carries no device hash, and Emit recognises it by name.
    return devicefunnel::Changes{.events = {{.name = std::string(kLegacyClientJoinedEvent)}}};
  });
}

Error DeviceFunnelTracker::ReconcileAuthenticatedPeers(std::span<const std::string> macs) {
  return Transition([&] { return coordinator_->ReconcileAuthenticatedPeers(macs); });
}

Error DeviceFunnelTracker::MarkReady() {
  std::lock_guard lock(mu_);
  if (closed_) return MakeError(std::string(kDeviceFunnelClosed));
  // Put directly, because Transition queues nothing for an operation without events.
  if (!batches_.TryPut(DeviceFunnelBatch{.ready = true})) {
    return MakeError(std::string(kDeviceFunnelQueueFull));
  }
  return {};
}

Error DeviceFunnelTracker::CloseContext(const Context& ctx, bool emit_leave) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      if (emit_leave) {
        const std::vector<devicefunnel::Event> left = coordinator_->CloseAll();
        // A full queue drops them: the close goes on.
        if (!left.empty()) (void)QueueLocked(left);
      }
      // Set under the same lock that queued the leave events, so no later operation can add events
      // behind them. The closed queue still hands out what it holds before the worker ends.
      closed_ = true;
      batches_.Close();
    }
  }
  return WaitDone(ctx);
}

Error DeviceFunnelTracker::WaitDone(const Context& ctx) {
  if (done_.Wait(ctx)) return {};
  // The worker is told to stop but not joined here; the destructor does that.
  abort_cancel_.Cancel();
  return ctx.Err();
}

int DeviceFunnelTracker::Count() { return static_cast<int>(coordinator_->ActiveCount()); }

void DeviceFunnelTracker::Run() {
  // Both locals belong to the worker alone and need no lock.
  std::vector<devicefunnel::Event> pending;
  bool ready = false;
  for (;;) {
    // Ends on the abort, and on a closed queue once it is empty.
    auto batch = batches_.Receive(abort_);
    if (!batch.ok()) break;
    if (batch->ready) {
      if (ready) continue;
      ready = true;
      // Held events go out before the next receive, which keeps them ahead of later batches.
      Emit(pending);
      pending.clear();
      continue;
    }
    if (ready) {
      Emit(batch->events);
    } else {
      for (devicefunnel::Event& e : batch->events) pending.push_back(std::move(e));
    }
  }
  // Held events of an attempt never marked ready are dropped here.
  done_.Close();
}

void DeviceFunnelTracker::Emit(const std::vector<devicefunnel::Event>& events) {
  for (const devicefunnel::Event& e : events) {
    // Checked before each event, so an abort cuts a batch short, while a reporter call already
    // under way runs to its end.
    if (abort_.Done()) return;
    // The reporter's answers are not looked at: a refused event is lost.
    if (e.name == kLegacyClientJoinedEvent) {
      // Without a callback, which is the factory's default, the event is dropped silently.
      if (emit_legacy_client_joined_) emit_legacy_client_joined_();
    } else if (!e.device_hash.empty()) {
      (void)reporter_->EmitDeviceFunnelForAttempt(e.name, e.device_hash, attempt_, e.attributes);
    } else {
      (void)reporter_->EmitFunnelForAttempt(e.name, attempt_, e.attributes);
    }
  }
}

Result<std::shared_ptr<DeviceFunnelTracker>> NewDeviceFunnelTracker(
    std::unique_ptr<devicefunnel::Coordinator> coordinator,
    std::shared_ptr<DeviceFunnelReporter> reporter, std::string attempt,
    std::function<void()> emit_legacy_client_joined) {
  // Only the length of `attempt` is checked, not its characters.
  if (!coordinator || !reporter || attempt.size() != kDeviceFunnelAttemptLength) {
    return MakeError(std::string(kDeviceFunnelUnavailable));
  }
  return std::shared_ptr<DeviceFunnelTracker>(
      new DeviceFunnelTracker(std::move(coordinator), std::move(reporter), std::move(attempt),
                              std::move(emit_legacy_client_joined)));
}

}  // namespace vx::wifi
