/*
 * Turns one reported step into an Event and records it. The four Reporter methods do nothing
 * without a core; otherwise they call EmitEvent, passing null for the scope or extra map their
 * caller did not give. EmitEvent fills, bounds and stores the event under core.mu, and persists
 * the spool and writes the client log in the same locked section. The console line and the flush
 * request come after the lock is released.
 */
#include "telemetry/emit.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/strcat.h"
#include "telemetry/client_log_bridge.h"
#include "telemetry/console.h"
#include "telemetry/event_size.h"
#include "telemetry/random_hex.h"
#include "telemetry/reporter.h"
#include "telemetry/reporter_core.h"
#include "telemetry/spool.h"

namespace vx::telemetry {
namespace {

// Drops from the front, so the oldest entries go first: 501 entries with a `max` of 500 lose one.
template <class T>
void KeepNewest(std::deque<T>& list, size_t max) {
  while (list.size() > max) list.pop_front();
}

// Zero and negative durations give 0, which the JSON form leaves out. Positive ones are cut, not
// rounded: 1.9 ms gives 1.
int64_t WholeMillis(SteadyDuration d) {
  if (d <= SteadyDuration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

void EmitEvent(ReporterCore& core, const EventScope* scope, std::string_view step,
               std::string_view result, std::string_view code, std::string_view message,
               SteadyDuration duration, const Extra* extra) {
  Event event;
  size_t waiting = 0;
  {
    std::lock_guard lock(core.mu);
    // A copy even when the caller passed a scope, because its strings are moved into the event
    // below and the caller's scope must stay intact.
    EventScope s = scope != nullptr ? *scope : CaptureScopeLocked(core);
    event.ts =
        std::chrono::duration_cast<std::chrono::milliseconds>(core.wall_clock().time_since_epoch())
            .count();
    event.event_id = RandomHex(kEventIdBytes);
    event.session = std::move(s.session);
    event.app_session = std::move(s.app_session);
    event.attempt_session = std::move(s.attempt_session);
    event.machine_id = std::move(s.machine_id);
    event.version = std::move(s.version);
    event.build_commit = std::move(s.build_commit);
    event.build_time = std::move(s.build_time);
    event.os = std::move(s.os);
    event.locale = std::move(s.locale);
    event.step = step;
    event.result = result;
    event.error_code = code;
    event.error_msg = CutToCodePoints(message, kMaxErrorMsgCodePoints);
    event.duration_ms = WholeMillis(duration);
    // An extra value that is not an object is dropped, which keeps Event::extra an object.
    if (extra != nullptr && extra->is_object()) event.extra = *extra;
    // Done before the event is stored, so the buffer, spool, client log and console line all show
    // the same bounded event.
    event = NormalizeEventSize(std::move(event));

    // The event goes into two lists with different lifetimes: the buffer gives it up when a batch
    // is cut, while the spool holds it until the service has acknowledged it or newer events push
    // it out.
    core.buf.push_back(event);
    KeepNewest(core.buf, kMaxBufferedEvents);
    core.spool.emplace_back(event);
    KeepNewest(core.spool, kMaxBufferedEvents);
    // A failed write is only reported: the event stays in both lists and can still be uploaded.
    if (Error err = PersistSpoolLocked(core)) {
      PrintConsoleLine(StrCat("[telemetry] 本地 spool 写入失败: ", err.text(), "\n"));
    }
    WriteClientLogLocked(core.client_log.get(), event.step, event.result, event.error_code,
                         event.duration_ms, SafeClientAttrs(event.extra), event.event_id,
                         event.attempt_session);
    // Read under the lock for use after it. The buffer may have changed by then, but the number
    // only decides whether to ask for a flush.
    waiting = core.buf.size();
  }

  PrintConsoleLine(StrCat("[telemetry] version=", event.version, " build=", event.build_commit,
                          " session=", event.session, " step=", step, " result=", result,
                          code.empty() ? std::string() : StrCat(" code=", code), " dur=",
                          event.duration_ms, "ms extra=", FormatConsoleValue(event.extra), "\n"));
  if (waiting >= core.max_buf) RequestFlush(core);
}

void Reporter::Emit(std::string_view step, std::string_view result, std::string_view code,
                    std::string_view message, SteadyDuration duration) const {
  if (core_) EmitEvent(*core_, nullptr, step, result, code, message, duration, nullptr);
}

void Reporter::Emit(std::string_view step, std::string_view result, std::string_view code,
                    std::string_view message, SteadyDuration duration, const Extra& extra) const {
  if (core_) EmitEvent(*core_, nullptr, step, result, code, message, duration, &extra);
}

void Reporter::EmitForScope(const EventScope& scope, std::string_view step, std::string_view result,
                            std::string_view code, std::string_view message,
                            SteadyDuration duration) const {
  if (core_) EmitEvent(*core_, &scope, step, result, code, message, duration, nullptr);
}

void Reporter::EmitForScope(const EventScope& scope, std::string_view step, std::string_view result,
                            std::string_view code, std::string_view message,
                            SteadyDuration duration, const Extra& extra) const {
  if (core_) EmitEvent(*core_, &scope, step, result, code, message, duration, &extra);
}

}  // namespace vx::telemetry
