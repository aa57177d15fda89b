// The "foreign_tun_preflight" event: one per preflight or failed stale-TUN
// preheal, with the report's counts.
#include "wifi/controller/controller.h"

namespace vx::wifi {

// The result follows err alone, while the fields come from the report in both cases, so a
// successful event still shows what was found.
void Controller::EmitForeignTunPreflight(const Error& err, const winnet::ForeignTunReport& report) {
  // Returns before any field is built when there is no telemetry object.
  if (!tel_) return;
  // The kinds are sent by name, in the report's order; with none found the field is an empty array
  // rather than absent.
  std::vector<std::string> takeovers;
  for (winnet::ForeignTunTakeoverKind kind : report.takeovers) {
    takeovers.emplace_back(winnet::ForeignTunTakeoverKindName(kind));
  }
  const std::string code(winnet::ForeignTunCodeName(report.code));
  // Every inner pair starts with a string, which makes the JSON initializer build an object and
  // not an array.
  const telemetry::Extra extra = {
      {"foreign_tun_level", winnet::ForeignTunLevelName(report.level)},
      {"foreign_tun_code", code},
      {"foreign_tun_count", report.interface_count},
      {"foreign_tun_up_count", report.up_count},
      {"foreign_tun_down_count", report.down_count},
      {"foreign_tun_route_count", report.route_count},
      {"foreign_tun_destination_count", report.destination_count},
      {"foreign_tun_proved_count", report.proved_count},
      {"foreign_tun_dns_count", report.dns_count},
      {"foreign_tun_owner_unknown", report.owner_unknown},
      {"foreign_tun_takeovers", takeovers},
      {"foreign_tun_guid_hashes", report.guid_hashes},
      {"foreign_tun_wfp_provider_count", report.wfp_provider_count},
      {"foreign_tun_wfp_filter_count", report.wfp_filter_count},
      {"foreign_tun_nrpt_rule_count", report.nrpt_rule_count},
  };
  // Success leaves the error code empty; the report's code is then still readable in
  // foreign_tun_code.
  if (err) {
    tel_.Emit("foreign_tun_preflight", telemetry::kResultFail, code, "", {}, extra);
  } else {
    tel_.Emit("foreign_tun_preflight", telemetry::kResultOk, "", "", {}, extra);
  }
}

}  // namespace vx::wifi
