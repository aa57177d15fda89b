// The Mobile Hotspot diagnostics of a modern attempt: what the start saw
// and how it ended, and what its clean-up left.
#include "wifi/controller/controller.h"

namespace vx::wifi {
namespace {

// The clean-up snapshot's capture and the hosted-network match it uses.
inline constexpr std::string_view kCleanupCaptureMatch = "wifi_direct";

void EmitRecord(const telemetry::Reporter& tel, const EngineEventRecord& e) {
  tel.Emit(e.step, e.result, e.code, e.message, std::chrono::milliseconds(e.duration_ms), e.extra);
}

}  // namespace

// The trace is stored under mu_ before the events go out, because EmitModernCleanupV2 later needs
// its generation to tie the clean-up to this start. Emitting happens after the lock is released.
void Controller::EmitModernStartV2(const Error& err,
                                   const std::vector<modernhotspot::Diagnostic>& records,
                                   const ControllerAttemptEvent& event) {
  const ModernStartV2 v2 = BuildModernStartV2(err, records, event);
  if (v2.trace) {
    std::lock_guard lock(mu_);
    modern_operation_trace_ = modernhotspot::CloneWinRTOperationTrace(*v2.trace);
  }
  if (v2.pre) EmitRecord(tel_, *v2.pre);
  EmitRecord(tel_, v2.start);
}

void Controller::EmitModernStartPreV2(std::string_view code,
                                      const modernhotspot::WinRTOperationTrace& trace,
                                      const ModernProfileSummary& summary) {
  EmitRecord(tel_, BuildModernStartPreV2(code, trace, summary));
}

void Controller::EmitModernCleanupV2(const Error& err,
                                     const modernhotspot::WinRTOperationCleanup& cleanup) {
  if (!tel_) return;
  std::optional<modernhotspot::WinRTOperationTrace> stored;
  std::shared_ptr<ModernControllerBackend> modern;
  {
    std::lock_guard lock(mu_);
    // A clean-up is reported only against a stored start trace with a non-zero generation; without
    // one there is no operation to attach it to.
    if (!modern_telemetry_v2_ || !modern_operation_trace_ ||
        modern_operation_trace_->operation_generation == 0) {
      return;
    }
    // Copying the trace and the shared pointer here lets the backend query and the snapshot
    // capture below run without holding mu_, and keeps the backend alive meanwhile.
    stored = modernhotspot::CloneWinRTOperationTrace(*modern_operation_trace_);
    modern = modern_;
  }
  modernhotspot::WinRTOperationTrace trace = *stored;
  bool owned = cleanup.owned_by_us;
  if (modern) {
    const std::vector<modernhotspot::Diagnostic> records = modern->Diagnostics();
    // Newest record first, but only one of the same generation counts: with generation 7 stored
    // and records of 6, 7 and 8, the walk passes 8 and takes 7. Its trace and ownership flag then
    // replace the stored trace and the caller's flag; with no match both stay.
    for (size_t i = records.size(); i > 0; --i) {
      const auto& op = records[i - 1].operation;
      if (op && op->operation_generation == stored->operation_generation) {
        trace = modernhotspot::CloneWinRTOperationTrace(*op);
        owned = op->cleanup.owned_by_us;
        break;
      }
    }
  }
  winnet::DiagnosticSnapshot snapshot;
  {
    // The capture has its own time limit under the controller's life context, so a slow query
    // cannot hold up the clean-up report without bound.
    auto [ctx, cancel] = WithTimeout(tasks_.life(), opts_.seams.limits.cleanup_capture);
    if (opts_.seams.capture_diagnostics) {
      snapshot =
          opts_.seams.capture_diagnostics(ctx, "post_cleanup", kCleanupCaptureMatch, 0, true);
    } else {
      snapshot = winnet::CaptureHotspotDiagnostics(ctx, m_.get(), "post_cleanup",
                                                   kCleanupCaptureMatch, 0, true);
    }
  }
  ModernCleanupV2 v2 = BuildModernCleanupV2(err, cleanup, std::move(trace), owned, snapshot);
  {
    std::lock_guard lock(mu_);
    modern_operation_trace_ = modernhotspot::CloneWinRTOperationTrace(v2.trace);
  }
  EmitRecord(tel_, v2.event);
}

}  // namespace vx::wifi
