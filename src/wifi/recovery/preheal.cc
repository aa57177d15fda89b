// The program's stale TUN adapters removed before each connect attempt;
// any cleanup error blocks the connect and is reported twice: as a
// foreign-TUN preflight and as the "preheal" failure.
#include "wifi/controller/controller.h"
#include "wifi/recovery/offline_recovery.h"
#include "wifi/reporting/version_gates.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::wifi {
namespace {

// The report a cleanup error carries, completed where it names no code;
// an error without one is an adapter whose owner is unknown.
winnet::ForeignTunReport PrehealReport(const Error& err, int adapters) {
  const std::optional<winnet::ForeignTunCode> code = winnet::ForeignTunCodeOf(err);
  std::optional<winnet::ForeignTunReport> report = winnet::ForeignTunReportOf(err);
  if (!code || !report) {
    return {.level = winnet::ForeignTunLevel::kUnknown,
            .code = winnet::ForeignTunCode::kOwnerUnknown,
            .interface_count = adapters,
            .owner_unknown = true};
  }
  if (report->code == winnet::ForeignTunCode::kInactive) {
    report->code = *code;
    report->level = winnet::ForeignTunLevel::kUnknown;
    report->interface_count = adapters;
    report->owner_unknown = *code == winnet::ForeignTunCode::kOwnerUnknown;
  }
  return *report;
}

}  // namespace

Error Controller::PrehealStaleTunBeforeUp() {
  if (!pre_up_stale_tun_) return {};
  const winnet::StaleTunCleanup cleanup = pre_up_stale_tun_(kRecoveryTunMarker);
  const int adapters = static_cast<int>(cleanup.adapters.size());
  const std::string& version = opts_.engine.version;
  const bool blocks = VersionGateOpen(VersionGate::kStaleTunPrehealForeignTun, version);
  if (cleanup.error && blocks) {
    EmitForeignTunPreflight(cleanup.error, PrehealReport(cleanup.error, adapters));
  }
  if (tel_ && VersionGateOpen(VersionGate::kStaleTunPrehealEvent, version)) {
    telemetry::Extra extra = {{"stale_tun", adapters}};
    if (!cleanup.error) {
      tel_.Emit("preheal", telemetry::kResultOk, "", "", {}, extra);
    } else {
      const std::string text = SafeDiagnosticError(cleanup.error);
      extra["error"] = text;
      tel_.Emit("preheal", telemetry::kResultFail, "stale_tun_cleanup_failed", text, {}, extra);
    }
  }
  return blocks ? cleanup.error : Error();
}

}  // namespace vx::wifi
