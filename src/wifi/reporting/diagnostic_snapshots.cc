// The Windows diagnostics sent with telemetry: one system profile per
// telemetry session, and hotspot snapshots from cached adapter data or
// from a fresh capture on a task of their own.
#include <nlohmann/json.hpp>

#include "wifi/controller/controller.h"
#include "wifi/reporting/snapshot_rules.h"
#include "wifi/reporting/version_gates.h"

namespace vx::wifi {
namespace {

// Shared by the cached and the task-based hotspot snapshot, so both arrive as the same step; the
// snapshot's own fields have to tell them apart.
inline constexpr std::string_view kHotspotSnapshotStep = "windows_hotspot_snapshot";

// Only a fail result carries an error code; for other results the view is empty, and the event
// goes out without one.
std::string_view SnapshotErrorCode(std::string_view result) {
  return result == telemetry::kResultFail ? "hotspot_start_failed" : "";
}

}  // namespace

// Compares with the last recorded session only, not with a set of past ones: calls for A, A, B, A
// start three tasks. An empty session starts none.
void Controller::EmitSystemProfileOnce(std::string_view session) {
  if (!SupportsWindowsDiagnostics(opts_.engine.version)) return;
  DoneSignal done = std::make_shared<modernhotspot::Signal>();
  {
    // The check and both writes share one lock, so of two concurrent calls with the same session
    // just one goes on to start a task.
    std::lock_guard lock(mu_);
    if (session.empty() || session == diagnostic_profile_session_) return;
    diagnostic_profile_session_ = session;
    diagnostic_profile_done_ = done;
  }
  // Taken on the calling thread, before the task starts, so the event belongs to the scope in
  // force at the call, not the one in force when the capture ends.
  const telemetry::EventScope scope = tel_.CaptureScope();
  tasks_.Start([this, scope, done](const Context& life) {
    {
      auto [ctx, cancel] = WithTimeout(life, opts_.seams.limits.system_profile);
      winnet::DiagnosticSnapshot snap = CaptureDiagnosticSnapshot(ctx, "process_start", 0, true);
      snap.snapshot_timing = "process_start_async";
      tel_.EmitForScope(scope, "windows_system_profile", telemetry::kResultOk, "", "", {},
                        snap.Extra());
      tel_.Flush();
    }
    // Closed after the inner block ends, so whoever holds the signal sees it closed only once the
    // event is emitted and Flush has returned.
    done->Close();
  });
}

void Controller::EmitHotspotSnapshot(std::string_view phase, std::string_view result,
                                     int64_t appeared_after_ms) {
  if (!SupportsWindowsDiagnostics(opts_.engine.version)) return;
  std::vector<winnet::Adapter> adapters;
  bool observed = false;
  {
    // Copies list and flag together under the lock; capture and sending then run without holding
    // mu_. The flag tells a cached empty list from one that was never cached.
    std::lock_guard lock(mu_);
    adapters = diag_adapters_;
    observed = diag_adapters_observed_;
  }
  const winnet::DiagnosticSnapshot snap = winnet::CaptureCachedHotspotDiagnostics(
      m_.get(), phase, opts_.hotspot_match, appeared_after_ms, observed, adapters,
      CachedSnapshotTiming(phase, observed));
  tel_.Emit(kHotspotSnapshotStep, result, SnapshotErrorCode(result), "", {}, snap.Extra());
  tel_.Flush();
}

void Controller::EmitHotspotSnapshotAsync(std::string_view phase, std::string_view timing,
                                          std::string_view result, int64_t appeared_after_ms) {
  EmitHotspotSnapshotAsyncExtra(phase, timing, result, appeared_after_ms,
                                telemetry::Extra::object());
}

void Controller::EmitHotspotSnapshotAsyncExtra(std::string_view phase, std::string_view timing,
                                               std::string_view result, int64_t appeared_after_ms,
                                               const telemetry::Extra& extra) {
  if (!SupportsWindowsDiagnostics(opts_.engine.version)) return;
  const telemetry::EventScope scope = tel_.CaptureScope();
  // The string views may point into buffers that are gone when the task runs, so the lambda owns
  // string copies and its own clone of extra.
  tasks_.Start([this, scope, phase = std::string(phase), timing = std::string(timing),
                result = std::string(result), appeared_after_ms,
                extra = CloneDiagnosticExtra(extra)](const Context& life) {
    auto [ctx, cancel] = WithTimeout(life, opts_.seams.limits.async_snapshot);
    winnet::DiagnosticSnapshot snap =
        CaptureDiagnosticSnapshot(ctx, phase, appeared_after_ms, false);
    snap.snapshot_timing = timing;
    telemetry::Extra fields = snap.Extra();
    // Merged after the snapshot's fields, so on an equal key the caller's value replaces the
    // captured one.
    for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
    tel_.EmitForScope(scope, kHotspotSnapshotStep, result, SnapshotErrorCode(result), "", {},
                      fields);
    tel_.Flush();
  });
}

winnet::DiagnosticSnapshot Controller::CaptureDiagnosticSnapshot(const Context& ctx,
                                                                 std::string_view phase,
                                                                 int64_t appeared_after_ms,
                                                                 bool include_system) {
  // A capture function set in the seams replaces the platform capture entirely, and m_ is then not
  // used.
  if (opts_.seams.capture_diagnostics) {
    return opts_.seams.capture_diagnostics(ctx, phase, opts_.hotspot_match, appeared_after_ms,
                                           include_system);
  }
  return winnet::CaptureHotspotDiagnostics(ctx, m_.get(), phase, opts_.hotspot_match,
                                           appeared_after_ms, include_system);
}

// Replaces the whole list rather than merging. An empty vector still counts as observed.
void Controller::CacheDiagnosticAdapters(const std::vector<winnet::Adapter>& adapters) {
  std::lock_guard lock(mu_);
  diag_adapters_ = adapters;
  diag_adapters_observed_ = true;
}

}  // namespace vx::wifi
