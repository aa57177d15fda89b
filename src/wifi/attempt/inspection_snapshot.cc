// The hotspot snapshot of a Mobile Hotspot start that failed on the TUN's
// profile, the Wi-Fi adapter or the tethering capability, with what the
// backend's profile wait saw.
#include "wifi/controller/controller.h"
#include "wifi/modern/inspection_failure.h"

namespace vx::wifi {

void Controller::EmitModernInspectionSnapshot(const Error& err) {
  if (!modern_ || !IsModernInspectionFailure(err)) return;
  const ModernProfileSummary summary = SummarizeModernProfile(modern_->Diagnostics());
  EmitHotspotSnapshotAsyncExtra("start_failed", "command_return", telemetry::kResultFail, 0,
                                telemetry::Extra{
                                    {"profile_wait_attempts", summary.profile_wait_attempts},
                                    {"profile_wait_elapsed_ms", summary.profile_wait_elapsed_ms},
                                    {"profile_match_count", summary.profile_match_count},
                                    {"profile_candidate_count", summary.profile_candidate_count},
                                    {"profile_source", summary.profile_source},
                                    {"wifi_match_count", summary.wifi_match_count},
                                });
}

}  // namespace vx::wifi
