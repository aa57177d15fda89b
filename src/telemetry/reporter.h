// The telemetry reporter: the one telemetry object of a running engine
// program. It stamps engine events with the program's identity and the
// sessions of their moment, keeps them until the service acknowledges
// them, and uploads them from a background worker and on explicit flushes,
// one upload at a time.
//
// Reporter is a shared handle. A default-constructed Reporter is absent:
// every method then does nothing and returns empty values or no error, so
// components built without telemetry need no checks of their own. Copies
// share one reporter; the methods are const because they act on that shared
// reporter, never on the handle, and any task may call them. Only Close or
// CloseContext ends the worker; dropping handles does not.
//
//   auto reporter = telemetry::Reporter::New({.server = url, .machine_id = id,
//                                             .version = "1.9.12", .locale = locale});
//   std::jthread worker([reporter] { reporter.Run(); });
//   reporter.Emit("engine_start", telemetry::kResultOk, "", "", elapsed);
//   reporter.Emit("route_snapshot", telemetry::kResultOk, "", "", {}, extra);
//   ...
//   auto [ctx, cancel] = WithTimeout(Context(), 3s);
//   (void)reporter.CloseContext(ctx);  // ends the worker, flushes once more
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "telemetry/client_log_bridge.h"
#include "telemetry/clocks.h"
#include "telemetry/event.h"
#include "telemetry/funnel/funnel_attributes.h"
#include "telemetry/span.h"

namespace vx::telemetry {

struct ReporterCore;

// The worker's period.
inline constexpr SteadyDuration kFlushEvery = std::chrono::seconds(5);
// Whole-request limit of one upload attempt.
inline constexpr std::chrono::milliseconds kUploadTimeout = std::chrono::seconds(5);
// Waited before each of an upload's three attempts.
using UploadRetryWaits = std::array<SteadyDuration, 3>;
inline constexpr UploadRetryWaits kUploadRetryWaits = {
    SteadyDuration::zero(), std::chrono::milliseconds(200), std::chrono::milliseconds(500)};

struct ReporterIdentity {
  std::string server;  // service base URL
  std::string machine_id;
  std::string version;
  std::string locale;
  std::string build_commit;  // may be empty
  std::string build_time;    // may be empty
};

// Everything here has a production default; tests and tools override.
struct ReporterOptions {
  // The engine spool file; default DefaultSpoolPath(); "" for none.
  std::optional<std::string> spool_path;
  // The worker's period.
  SteadyDuration flush_every = kFlushEvery;
  // Event timestamps (default: the system clock).
  WallClock wall_clock;
  // Span durations (default: the steady clock).
  SteadyNow steady_clock;
  // The client log; default OpenClientLog() for "logs" beside the spool.
  std::shared_ptr<ClientLog> client_log;
  // Upload attempts: their whole-request limit and the waits before them.
  std::chrono::milliseconds upload_timeout = kUploadTimeout;
  UploadRetryWaits upload_retry_waits = kUploadRetryWaits;
};

class Reporter {
 public:
  Reporter() = default;  // absent

  // Never fails: a missing data folder, unreadable spools or an unusable
  // client log only reduce what the reporter keeps.
  static Reporter New(ReporterIdentity identity, ReporterOptions options = {});

  explicit operator bool() const noexcept { return core_ != nullptr; }

  // Identity and sessions.
  std::string AppSession() const;
  // A new engine-event session for the events recorded from now on.
  std::string NewSession() const;
  // The values events are stamped with, as of now; emit later with
  // EmitForScope so an event keeps the sessions of its moment.
  EventScope CaptureScope() const;
  // Stores the upload token (empty clears it); a non-empty one also asks
  // the worker to upload at once.
  void SetToken(std::string_view token) const;

  // Records one engine event: `code` and `message` may be empty, a
  // non-positive `duration` means none, `extra` is an object (anything else
  // counts as none) that is copied, never changed. Never fails towards the
  // caller.
  void Emit(std::string_view step, std::string_view result, std::string_view code,
            std::string_view message, SteadyDuration duration) const;
  void Emit(std::string_view step, std::string_view result, std::string_view code,
            std::string_view message, SteadyDuration duration, const Extra& extra) const;
  // As Emit, stamped with `scope` instead of the current values.
  void EmitForScope(const EventScope& scope, std::string_view step, std::string_view result,
                    std::string_view code, std::string_view message, SteadyDuration duration) const;
  void EmitForScope(const EventScope& scope, std::string_view step, std::string_view result,
                    std::string_view code, std::string_view message, SteadyDuration duration,
                    const Extra& extra) const;

  // Funnel attempts. The attempt session (16 hex digits) ties the funnel
  // events of one connection attempt together; it stays current after its
  // terminal event until a new one is opened.
  //
  // Opens a new attempt and returns its session.
  std::string BeginAttempt() const;
  // The current attempt unless there is none or it had its terminal event;
  // then a new one.
  std::string EnsureAttempt() const;
  // The current attempt session, terminal or not; "" before the first.
  std::string CurrentAttempt() const;

  // Funnel events, checked against the catalogue (funnel_catalogue.h) and
  // spooled before the call returns. Only refusals are errors: a failed
  // spool write is printed and the event stays queued.
  //
  // A UI event of the control page with the page's identifier (64 hex
  // digits). An identifier among the last 512 accepted is absorbed without
  // a second record; "connect_clicked" and "retry_clicked" open a new
  // attempt; "app_started" and "app_exited" are queued once per reporter.
  Error RecordUIEvent(std::string_view event_id, std::string_view name,
                      const FunnelAttributes& attrs) const;
  // An event of this program under the current attempt; the new event's
  // identifier, or "" when an app event was queued before.
  Result<std::string> EmitFunnel(std::string_view name, const FunnelAttributes& attrs) const;
  // An attempt-bound event (no device event) under `attempt_session`; the
  // reporter's own attempt state is neither read nor changed.
  Result<std::string> EmitFunnelForAttempt(std::string_view name, std::string_view attempt_session,
                                           const FunnelAttributes& attrs) const;
  // A device event of `device_hash` under `attempt_session`.
  Result<std::string> EmitDeviceFunnelForAttempt(std::string_view name,
                                                 std::string_view device_hash,
                                                 std::string_view attempt_session,
                                                 const FunnelAttributes& attrs) const;
  // "wifi_ready", "wifi_failed" or "wifi_cancelled" for the current attempt,
  // at most once per attempt (also when callers race); true when queued.
  bool EmitAttemptTerminal(std::string_view name, const FunnelAttributes& attrs) const;

  // A span for `step`, started now.
  Span Begin(std::string_view step) const;

  // The upload worker: flushes every flush_every and on request until the
  // reporter is closed or `ctx` ends. Blocks; run it on a task of its own.
  void Run(const Context& ctx = {}) const;
  // Asks the worker to flush; never blocks (one pending request covers
  // any number).
  void Flush() const;
  // Uploads now on this task, engine events then funnel records, within
  // `ctx`; both errors joined.
  Error FlushContext(const Context& ctx = {}) const;
  // Ends the worker (aborting its upload in flight) and closes the client
  // log without waiting. No upload.
  void Close() const;
  // Ends the worker, flushes within `ctx`, then closes the client log and
  // waits for it within `ctx`; the errors joined. Events that are not
  // acknowledged stay spooled for the next process.
  Error CloseContext(const Context& ctx = {}) const;

 private:
  friend struct ReporterTestPeer;
  explicit Reporter(std::shared_ptr<ReporterCore> core) : core_(std::move(core)) {}
  void StopOnce() const;

  std::shared_ptr<ReporterCore> core_;
};

}  // namespace vx::telemetry
