/*
 * Reduces events of one preflight step to a closed set of metadata, and returns events of other
 * steps unchanged. For a matching event the extra map is rebuilt from a fixed rule table, so a key
 * missing from the table disappears. An error code outside the known list is blanked, but the
 * event itself is kept.
 */
#include <string_view>

#include "telemetry/metadata/metadata_normalizers.h"
#include "telemetry/metadata/metadata_patterns.h"
#include "telemetry/metadata/metadata_rules.h"

namespace vx::telemetry {
namespace {

constexpr std::string_view kStep = "foreign_tun_preflight";

// Used for both the event's error_code and the foreign_tun_code field, so a code added here is
// accepted in both places.
constexpr std::string_view kCodes[] = {
    "foreign_tun_inactive",       "foreign_tun_present",         "foreign_tun_route_takeover",
    "foreign_tun_subnet_overlap", "foreign_tun_wfp_policy",      "foreign_tun_owner_unknown",
    "foreign_tun_stop_denied",    "foreign_tun_postcheck_failed"};
constexpr std::string_view kLevels[] = {"inactive", "present_non_interfering",
                                        "confirmed_interfering", "unknown"};
// Fourteen words, so a list naming each of them once stays under the limit of 16 in the rule
// table.
constexpr std::string_view kTakeovers[] = {"none",
                                           "default_ipv4",
                                           "default_ipv6",
                                           "half_default_ipv4_low",
                                           "half_default_ipv4_high",
                                           "half_default_ipv6_low",
                                           "half_default_ipv6_high",
                                           "endpoint",
                                           "control_plane",
                                           "dns",
                                           "ntp",
                                           "subnet_overlap",
                                           "wfp_filter",
                                           "nrpt_policy"};

// The table is built on the first call and lives until exit, so the returned span stays valid.
// Count bounds are inclusive: 65535 is kept, while 65536 removes the field instead of being
// clamped.
std::span<const FieldRule> ForeignTunRules() {
  static const FieldRule rules[] = {
      Word("foreign_tun_level", kLevels),
      Word("foreign_tun_code", kCodes),
      Integer("foreign_tun_count", 0, 65535),
      Integer("foreign_tun_up_count", 0, 65535),
      Integer("foreign_tun_down_count", 0, 65535),
      Integer("foreign_tun_route_count", 0, 65535),
      Integer("foreign_tun_destination_count", 0, 65535),
      Integer("foreign_tun_proved_count", 0, 65535),
      Integer("foreign_tun_dns_count", 0, 65535),
      Integer("foreign_tun_wfp_provider_count", 0, 65535),
      Integer("foreign_tun_wfp_filter_count", 0, 65535),
      Integer("foreign_tun_nrpt_rule_count", 0, 65535),
      Boolean("foreign_tun_owner_unknown"),
      WordList("foreign_tun_takeovers", kTakeovers, 16),
      PatternList("foreign_tun_guid_hashes", ShortHashPattern(), 16),
  };
  return rules;
}

}  // namespace

Event NormalizeForeignTunTelemetry(Event event) {
  if (event.step != kStep) return event;
  // An empty code is left as it is; an unknown one becomes empty, so both look the same
  // afterwards.
  if (!event.error_code.empty() && !ContainsWord(kCodes, event.error_code)) {
    event.error_code.clear();
  }
  // The picked map is a separate object, complete before it replaces the one it was read from.
  event.extra = PickFieldRules(event.extra, ForeignTunRules());
  return event;
}

}  // namespace vx::telemetry
