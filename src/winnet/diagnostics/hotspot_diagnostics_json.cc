// The hotspot diagnostics record as JSON, keys in the record's order.
#include "winnet/diagnostics/hotspot_diagnostics.h"

namespace vx::winnet {
namespace {

using nlohmann::ordered_json;

// Each inner pair starts with a string, so the JSON library builds an object from these braces and
// not an array. The other builders below rely on the same rule.
ordered_json CommandResultJson(const CommandResult& r) {
  return {{"status", r.status},
          {"exit_code", r.exit_code},
          {"duration_ms", r.duration_ms},
          {"error_kind", r.error_kind}};
}

// Starting from array() makes an empty list come out as [] where a default-constructed value would
// be null.
ordered_json StringsJson(const std::vector<std::string>& strings) {
  ordered_json out = ordered_json::array();
  for (const std::string& s : strings) out.push_back(s);
  return out;
}

// The key for the sharing service is "shared_access_service_state", unlike the field's name; the
// conflict record uses "shared_access_state" for its own value.
ordered_json SystemJson(const SystemProfile& s) {
  return {{"windows_product_name", s.windows_product_name},
          {"display_version", s.display_version},
          {"build_number", s.build_number},
          {"ubr", s.ubr},
          {"arch", s.arch},
          {"locale", s.locale},
          {"elevated", s.elevated},
          {"wlan_service_state", s.wlan_service_state},
          {"shared_access_service_state", s.shared_access_state}};
}

ordered_json WLANJson(const WLANProfile& w) {
  return {{"interface_count", w.interface_count},
          {"hosted_network_supported", w.hosted_network_supported},
          {"hosted_network_status", w.hosted_network_status}};
}

ordered_json DriverJson(const DriverProfile& d) {
  return {{"provider", d.provider},
          {"version", d.version},
          {"description", d.description},
          {"hardware_model_codes", StringsJson(d.hardware_model_codes)}};
}

// The key is "virtual", a reserved word in C++, hence the different field name.
ordered_json AdapterJson(const AdapterProfile& a) {
  return {{"friendly_name", a.friendly_name},
          {"description", a.description},
          {"type", a.type},
          {"status", a.status},
          {"if_index", a.if_index},
          {"virtual", a.is_virtual}};
}

ordered_json MatchingJson(const AdapterMatching& m) {
  return {{"configured_match", m.configured_match},
          {"strict_match_count", m.strict_match_count},
          {"candidate_count", m.candidate_count},
          {"selected", m.selected},
          {"appeared_after_ms", m.appeared_after_ms}};
}

// The bitmask is written as a plain decimal number: 0x42 appears as 66. A false flag is conclusive
// only if its check is not named in "unknown_checks".
ordered_json ResidueJson(const ResidueProfile& r) {
  return {{"bitmask", r.bitmask},
          {"active_ics", r.active_ics},
          {"gateway_ip_present", r.gateway_ip_present},
          {"hosted_network_active", r.hosted_network_active},
          {"dhcp_firewall_rule_present", r.dhcp_firewall_rule_present},
          {"ownership_journal_present", r.ownership_journal_present},
          {"bypass_journal_present", r.bypass_journal_present},
          {"tun_adapter_count", r.tun_adapter_count},
          {"unknown_checks", StringsJson(r.unknown_checks)}};
}

// Built in steps because the optional sub-phase belongs before the UDP key, and ordered_json keeps
// the order of insertion.
ordered_json ConflictJson(const RuntimeConflictProbeDiagnostics& d) {
  ordered_json out = {{"service_elapsed_ms", d.service_elapsed_ms},
                      {"adapters_elapsed_ms", d.adapters_elapsed_ms},
                      {"firewall_elapsed_ms", d.firewall_elapsed_ms},
                      {"ics_elapsed_ms", d.ics_elapsed_ms},
                      {"shared_access_state", d.shared_access_state},
                      {"active_sharing", d.active_sharing}};
  if (!d.ics_subphase.empty()) out["ics_subphase"] = d.ics_subphase;
  out["udp_67_owner_present"] = d.udp_67_owner_present;
  return out;
}

}  // namespace

// Starting from object() gives {} and not null when neither command has a result. A command
// without a result has no key.
ordered_json HotspotCommandsJson(const HotspotCommands& commands) {
  ordered_json out = ordered_json::object();
  if (commands.set) out["set"] = CommandResultJson(*commands.set);
  if (commands.start) out["start"] = CommandResultJson(*commands.start);
  return out;
}

// The schema and phase are always written; other parts appear only when they hold something.
// Extra() measures and trims this very text, so a new field here also counts against the size
// bound.
ordered_json DiagnosticSnapshotJson(const DiagnosticSnapshot& s) {
  ordered_json out = {{"diag_schema", s.diag_schema}, {"capture_phase", s.capture_phase}};
  if (!s.snapshot_timing.empty()) out["snapshot_timing"] = s.snapshot_timing;
  if (!s.diag_incomplete_mask.empty()) {
    out["diag_incomplete_mask"] = StringsJson(s.diag_incomplete_mask);
  }
  // Written only when true, so a missing key means false.
  if (s.truncated) out["truncated"] = true;
  // Zero is left out, so a missing count reads as none.
  if (s.original_adapter_count != 0) out["original_adapter_count"] = s.original_adapter_count;
  if (s.original_driver_count != 0) out["original_driver_count"] = s.original_driver_count;
  if (s.system) out["system"] = SystemJson(*s.system);
  if (s.wlan) out["wlan"] = WLANJson(*s.wlan);
  if (s.commands) out["commands"] = HotspotCommandsJson(*s.commands);
  // An empty list gets no key at all, which is why Extra() tests for "drivers" and "adapters"
  // before measuring their items.
  if (!s.drivers.empty()) {
    ordered_json drivers = ordered_json::array();
    for (const DriverProfile& d : s.drivers) drivers.push_back(DriverJson(d));
    out["drivers"] = std::move(drivers);
  }
  if (!s.adapters.empty()) {
    ordered_json adapters = ordered_json::array();
    for (const AdapterProfile& a : s.adapters) adapters.push_back(AdapterJson(a));
    out["adapters"] = std::move(adapters);
  }
  // These follow whether the optional is set, not its content: a residue with no findings is still
  // written, with a bitmask of 0.
  if (s.matching) out["matching"] = MatchingJson(*s.matching);
  if (s.residue) out["residue"] = ResidueJson(*s.residue);
  if (s.runtime_conflict) out["runtime_conflict_probe"] = ConflictJson(*s.runtime_conflict);
  return out;
}

}  // namespace vx::winnet
