/*
 * Creates funnel events, queues them and ties them to connection attempts. Each recording method
 * checks its arguments before locking, then does its state checks, builds the record and queues it
 * under core.mu. After the lock is released, AfterQueued writes the client log and requests a
 * flush. The attempt session and its terminal flag are shared by the methods: starting an attempt
 * replaces the session and reopens it for one terminal event.
 */
#include "telemetry/funnel/funnel_emit.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/strcat.h"
#include "base/text.h"
#include "telemetry/console.h"
#include "telemetry/funnel/funnel_catalogue.h"
#include "telemetry/funnel/funnel_client_log.h"
#include "telemetry/funnel/funnel_ids.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/random_hex.h"
#include "telemetry/reporter.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {
namespace {

Error Refuse(std::string_view text) { return MakeError("funnel_refused", std::string(text)); }

// The caller holds core.mu. Clearing the terminal flag together with the new session lets
// EmitAttemptTerminal accept one outcome for it.
std::string BeginAttemptLocked(ReporterCore& core) {
  core.attempt_session = RandomHex(kSessionBytes);
  core.attempt_terminal = false;
  return core.attempt_session;
}

// A record of this reporter, under its current attempt (none for the app
// events and for a mode chosen on the chooser, which precedes any attempt).
FunnelEvent NewFunnelEventLocked(const ReporterCore& core, std::string event_id,
                                 std::string_view name, const FunnelAttributes& attrs) {
  FunnelEvent e;
  e.event_id = std::move(event_id);
  e.event_name = name;
  e.event_at =
      std::chrono::duration_cast<std::chrono::milliseconds>(core.wall_clock().time_since_epoch())
          .count();
  e.app_session = core.app_session;
  bool chooser = false;
  if (name == "connection_mode_selected" && attrs.is_object()) {
    auto source = attrs.find("source");
    chooser = source != attrs.end() && source->is_string() &&
              source->get_ref<const std::string&>() == "chooser";
  }
  if (!IsAppFunnelEvent(name) && !chooser) e.attempt_session = core.attempt_session;
  e.build_commit = FunnelBuildCommit(core.build_commit);
  e.attributes = attrs.is_object() ? attrs : FunnelAttributes::object();
  return e;
}

// Queues and spools the record; a spool write failure is printed and the
// record stays queued in memory.
void QueueFunnelLocked(ReporterCore& core, const FunnelEvent& event) {
  // The record goes into two lists, buf and spool, each bounded on its own. It is copied into the
  // first and moved into the second, so the order of the two pushes matters.
  QueuedFunnelEvent record{.machine_id = core.machine_id, .version = core.version, .event = event};
  core.funnel.buf.push_back(record);
  BoundFunnelEvents(core.funnel.buf);
  core.funnel.spool.push_back(std::move(record));
  BoundFunnelEvents(core.funnel.spool);
  if (Error err = PersistFunnelSpoolLocked(core)) {
    PrintConsoleLine(StrCat("[telemetry] funnel spool 写入失败: ", err.text(), "\n"));
  }
}

// After the lock is released.
void AfterQueued(ReporterCore& core, const FunnelEvent& event) {
  WriteFunnelClientLog(core.client_log.get(), event);
  RequestFlush(core);
}

// The set answers "seen before?" and the fifo remembers the age, so both must hold the same
// identifiers. The caller has checked that the identifier is new; a duplicate in the fifo would
// make an early eviction drop it from the set.
void RememberUIEventLocked(ReporterCore& core, std::string_view event_id) {
  FunnelState& f = core.funnel;
  f.seen_ui_ids.emplace(event_id);
  f.seen_ui_fifo.emplace_back(event_id);
  while (f.seen_ui_fifo.size() > kUIEventIdWindow) {
    // Erase before pop: the key is a reference to the front element, which pop_front destroys.
    f.seen_ui_ids.erase(f.seen_ui_fifo.front());
    f.seen_ui_fifo.pop_front();
  }
}

// A record with a fresh identifier under `attempt_session` and `device_hash`.
Result<std::string> EmitForAttempt(ReporterCore& core, std::string_view name,
                                   std::string_view attempt_session, std::string_view device_hash,
                                   const FunnelAttributes& attrs) {
  FunnelEvent event;
  {
    std::lock_guard lock(core.mu);
    // The builder fills in the reporter's current attempt; the next line replaces it with the
    // caller's, which may be an earlier one.
    event = NewFunnelEventLocked(core, RandomHex(kEventIdBytes), name, attrs);
    event.attempt_session = attempt_session;
    event.device_hash = device_hash;
    QueueFunnelLocked(core, event);
  }
  AfterQueued(core, event);
  return event.event_id;
}

}  // namespace

// Surrounding space and upper case are tolerated; a commit that still does not fit becomes empty
// instead of failing the event.
std::string FunnelBuildCommit(std::string_view build_commit) {
  std::string commit = ToLowerAscii(TrimSpace(build_commit));
  if (commit.empty() || !IsFunnelBuildCommit(commit)) return {};
  return commit;
}

std::string Reporter::BeginAttempt() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mu);
  return BeginAttemptLocked(*core_);
}

// Reuses an open attempt and starts a new one only when there is none or the current one already
// had its terminal event. Test and start share one lock, so two callers get the same session.
std::string Reporter::EnsureAttempt() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mu);
  if (!core_->attempt_session.empty() && !core_->attempt_terminal) return core_->attempt_session;
  return BeginAttemptLocked(*core_);
}

// Still returns the session after a terminal event, because the flag does not clear it.
std::string Reporter::CurrentAttempt() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mu);
  return core_->attempt_session;
}

Error Reporter::RecordUIEvent(std::string_view event_id, std::string_view name,
                              const FunnelAttributes& attrs) const {
  if (!core_) return {};
  if (!IsFunnelEventId(event_id)) return Refuse(kInvalidUIEventId);
  if (Error err = ValidateFunnelAttributes(name, attrs)) return err;

  FunnelEvent event;
  {
    // One critical section covers the duplicate test, the attempt start, queueing and remembering,
    // so two deliveries of the same identifier cannot both be queued.
    std::lock_guard lock(core_->mu);
    FunnelState& f = core_->funnel;
    if (f.seen_ui_ids.contains(std::string(event_id))) return {};  // the page's retry
    // Comes after the duplicate test, or a repeated connect_clicked would open a second attempt.
    // It comes before the attempt test, so these clicks never fail it and carry the new session.
    if (name == "connect_clicked" || name == "retry_clicked") BeginAttemptLocked(*core_);
    if (IsAttemptBoundFunnelEvent(name) && core_->attempt_session.empty()) {
      // The identifier is not remembered on refusal, so the page can send it again once an attempt
      // exists.
      return Refuse(kUIEventRequiresActiveAttempt);
    }
    const bool app_event = IsAppFunnelEvent(name);
    // A second app_started under a new identifier counts as success without being queued.
    // once_events is shared with EmitFunnel, so either path blocks the other.
    if (app_event && f.once_events.contains(name)) {
      RememberUIEventLocked(*core_, event_id);
      return {};
    }
    event = NewFunnelEventLocked(*core_, std::string(event_id), name, attrs);
    QueueFunnelLocked(*core_, event);
    RememberUIEventLocked(*core_, event_id);
    if (app_event) f.once_events.emplace(name);
  }
  AfterQueued(*core_, event);
  return {};
}

// An empty string is a success without a record: either there is no core or the app event was
// already emitted.
Result<std::string> Reporter::EmitFunnel(std::string_view name,
                                         const FunnelAttributes& attrs) const {
  if (!core_) return std::string();
  if (Error err = ValidateFunnelAttributes(name, attrs)) return err;
  if (IsDeviceFunnelEvent(name)) return Refuse(kDeviceFunnelEventRequiresDeviceHash);

  FunnelEvent event;
  {
    std::lock_guard lock(core_->mu);
    if (IsAttemptBoundFunnelEvent(name) && core_->attempt_session.empty()) {
      return Refuse(kFunnelEventRequiresActiveAttempt);
    }
    const bool app_event = IsAppFunnelEvent(name);
    if (app_event && core_->funnel.once_events.contains(name)) return std::string();
    event = NewFunnelEventLocked(*core_, RandomHex(kEventIdBytes), name, attrs);
    QueueFunnelLocked(*core_, event);
    if (app_event) core_->funnel.once_events.emplace(name);
  }
  AfterQueued(*core_, event);
  return event.event_id;
}

Result<std::string> Reporter::EmitFunnelForAttempt(std::string_view name,
                                                   std::string_view attempt_session,
                                                   const FunnelAttributes& attrs) const {
  if (!core_) return std::string();
  // Identity is checked before attributes, so a device event is refused here even if its
  // attributes fit.
  if (!IsAttemptBoundFunnelEvent(name) || IsDeviceFunnelEvent(name) ||
      !IsFunnelSessionId(attempt_session)) {
    return Refuse(kInvalidAttemptFunnelIdentity);
  }
  if (Error err = ValidateFunnelAttributes(name, attrs)) return err;
  return EmitForAttempt(*core_, name, attempt_session, "", attrs);
}

Result<std::string> Reporter::EmitDeviceFunnelForAttempt(std::string_view name,
                                                         std::string_view device_hash,
                                                         std::string_view attempt_session,
                                                         const FunnelAttributes& attrs) const {
  if (!core_) return std::string();
  // The device hash has to pass the same format check as a session identifier.
  if (!IsDeviceFunnelEvent(name) || !IsFunnelSessionId(device_hash)) {
    return Refuse(kInvalidDeviceFunnelIdentity);
  }
  if (!IsFunnelSessionId(attempt_session)) return Refuse(kInvalidDeviceFunnelAttempt);
  if (Error err = ValidateFunnelAttributes(name, attrs)) return err;
  return EmitForAttempt(*core_, name, attempt_session, device_hash, attrs);
}

// Returns true only if this call queued the outcome. Arguments are checked first, so a malformed
// event does not use up the attempt's single terminal slot.
bool Reporter::EmitAttemptTerminal(std::string_view name, const FunnelAttributes& attrs) const {
  if (!core_) return false;
  if (name != "wifi_ready" && name != "wifi_failed" && name != "wifi_cancelled") return false;
  if (ValidateFunnelAttributes(name, attrs)) return false;

  FunnelEvent event;
  {
    std::lock_guard lock(core_->mu);
    // Test and set happen under one lock: if wifi_ready and wifi_failed race, the first wins and
    // the other gets false until a new attempt begins.
    if (core_->attempt_session.empty() || core_->attempt_terminal) return false;
    core_->attempt_terminal = true;
    event = NewFunnelEventLocked(*core_, RandomHex(kEventIdBytes), name, attrs);
    QueueFunnelLocked(*core_, event);
  }
  AfterQueued(*core_, event);
  return true;
}

}  // namespace vx::telemetry
