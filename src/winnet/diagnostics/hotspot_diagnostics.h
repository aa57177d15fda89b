// The PC's Windows and Wi-Fi situation for the hotspot's telemetry
// (schema "windows_hotspot_v1"): version and locale, two services, the
// hosted network's support, the last hosted-network commands, the adapters
// with a coarse type each, how the configured adapter match fares, leftover
// state of earlier runs and the last conflict-probe diagnostics. Capturing
// only reads; a step that cannot finish is named in the incomplete mask
// instead of failing the capture.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "winnet/adapter.h"
#include "winnet/conflict/runtime_conflict_probe.h"
#include "winnet/helpers/native_helper_process.h"
#include "winnet/legacy/hosted_network_command.h"
#include "winnet/legacy/hosted_network_query.h"

namespace vx::winnet {

class Manager;

inline constexpr std::string_view kHotspotDiagnosticsSchema = "windows_hotspot_v1";
// The field map's bound: its compact JSON text stays at or below this.
inline constexpr std::size_t kHotspotDiagnosticsMaxBytes = 57344;
inline constexpr std::size_t kMaxDiagnosticAdapters = 64;

// Incomplete-mask names ("diag_incomplete_mask", "unknown_checks").
inline constexpr std::string_view kMaskAdapterInventory = "adapter_inventory";
inline constexpr std::string_view kMaskDriverInventory = "driver_inventory";
inline constexpr std::string_view kMaskGatewayIP = "gateway_ip";
inline constexpr std::string_view kMaskDHCPFirewall = "dhcp_firewall";
inline constexpr std::string_view kMaskNativeAdapters = "native_adapters";
inline constexpr std::string_view kMaskActiveICS = "active_ics";
inline constexpr std::string_view kMaskBypassJournal = "bypass_journal";
inline constexpr std::string_view kMaskWLANProfile = "wlan_profile";
inline constexpr std::string_view kMaskSystemProfile = "system_profile";
inline constexpr std::string_view kMaskResidueProfile = "residue_profile";

// Service states: "stopped", "start_pending", "stop_pending", "running",
// "unknown".
struct SystemProfile {
  std::string windows_product_name;  // at most 80 bytes
  std::string display_version;       // at most 32
  std::uint32_t build_number = 0;
  std::uint32_t ubr = 0;
  std::string arch = "amd64";
  std::string locale;  // at most 32
  bool elevated = false;
  std::string wlan_service_state = "unknown";
  std::string shared_access_state = "unknown";
  friend bool operator==(const SystemProfile&, const SystemProfile&) = default;
};

struct DriverProfile {
  std::string provider;                           // at most 80 bytes
  std::string version;                            // at most 40
  std::string description;                        // at most 160
  std::vector<std::string> hardware_model_codes;  // at most 8
  friend bool operator==(const DriverProfile&, const DriverProfile&) = default;
};

struct AdapterProfile {
  std::string friendly_name;  // at most 128 bytes
  std::string description;    // at most 160
  std::string type;
  std::string status;  // "up", "down", "unknown"
  std::uint32_t if_index = 0;
  bool is_virtual = false;
  friend bool operator==(const AdapterProfile&, const AdapterProfile&) = default;
};

struct AdapterMatching {
  std::string configured_match;  // at most 40 bytes
  int strict_match_count = 0;
  int candidate_count = 0;
  bool selected = false;
  std::int64_t appeared_after_ms = 0;
  friend bool operator==(const AdapterMatching&, const AdapterMatching&) = default;
};

inline constexpr std::uint32_t kResidueActiveICS = 0x01;
inline constexpr std::uint32_t kResidueGatewayIP = 0x02;
inline constexpr std::uint32_t kResidueHostedNetwork = 0x04;
inline constexpr std::uint32_t kResidueDHCPFirewallRule = 0x08;
inline constexpr std::uint32_t kResidueOwnershipJournal = 0x10;
inline constexpr std::uint32_t kResidueBypassJournal = 0x20;
inline constexpr std::uint32_t kResidueTunAdapters = 0x40;

struct ResidueProfile {
  std::uint32_t bitmask = 0;
  bool active_ics = false;
  bool gateway_ip_present = false;
  bool hosted_network_active = false;
  bool dhcp_firewall_rule_present = false;
  bool ownership_journal_present = false;
  bool bypass_journal_present = false;
  int tun_adapter_count = 0;
  std::vector<std::string> unknown_checks;
  friend bool operator==(const ResidueProfile&, const ResidueProfile&) = default;
};

struct DiagnosticSnapshot {
  std::string diag_schema;
  std::string capture_phase;
  std::string snapshot_timing;
  std::vector<std::string> diag_incomplete_mask;
  bool truncated = false;
  int original_adapter_count = 0;
  int original_driver_count = 0;
  std::optional<SystemProfile> system;
  std::optional<WLANProfile> wlan;
  std::optional<HotspotCommands> commands;
  std::vector<DriverProfile> drivers;
  std::vector<AdapterProfile> adapters;
  std::optional<AdapterMatching> matching;
  std::optional<ResidueProfile> residue;
  std::optional<RuntimeConflictProbeDiagnostics> runtime_conflict;

  // The telemetry fields within kHotspotDiagnosticsMaxBytes: drivers go
  // first, then adapters from the end, then the optional parts together.
  nlohmann::json Extra() const;
};

// The record as its JSON keys name it, in their order.
nlohmann::ordered_json DiagnosticSnapshotJson(const DiagnosticSnapshot& s);
nlohmann::ordered_json HotspotCommandsJson(const HotspotCommands& commands);

// ---- the pieces the captures share (hotspot_adapters.cc) ------------------

// The coarse type of an adapter from its friendly name, description and
// physical medium ("802.11", "802.3" or "").
std::string ClassifyDiagnosticAdapter(std::string_view friendly_name, std::string_view description,
                                      std::string_view physical_medium, bool hardware_interface);
// TUN, VPN, Wi-Fi Direct, hosted and wireless first, then other virtual
// ones, then the rest, each by interface index; the first 64.
std::vector<AdapterProfile> BoundAndSortAdapters(std::vector<AdapterProfile> adapters);
AdapterMatching MatchingFromAdapters(const std::vector<AdapterProfile>& adapters,
                                     std::string_view configured_match,
                                     std::int64_t appeared_after_ms);
// "PCI:8086:2723" for PCI\VEN_8086&DEV_2723&..., "USB:0BDA:8179" for
// USB\VID_0BDA&PID_8179; nothing for another bus or a malformed code.
std::optional<std::string> HardwareModelCode(std::string_view hardware_id);

// A driver record as an inventory would gather it.
struct DiagnosticDriver {
  std::string provider;
  std::string version;
  std::string description;
  std::vector<std::string> hardware_ids;
};
// The wireless drivers among `drivers` (the count of them, and the first
// 16 as profiles sorted by description).
struct BoundedDrivers {
  std::vector<DriverProfile> drivers;
  int original_count = 0;
};
BoundedDrivers FilterAndBoundWirelessDrivers(const std::vector<DiagnosticDriver>& drivers,
                                             const std::vector<AdapterProfile>& adapters);

// ---- captures (hotspot_diagnostics.cc) ------------------------------------

// The limits of the full capture's firewall rule inspection, which runs
// in a helper child.
struct HotspotDiagnosticsOptions {
  SteadyDuration firewall_limit = kRuntimeConflictPhaseLimit;
  NativeHelperTimings helper_timings;
};

// The full capture where the manager is the Windows one; otherwise only
// what can be said without probing.
DiagnosticSnapshot CaptureHotspotDiagnostics(const Context& ctx, Manager* manager,
                                             std::string_view capture_phase,
                                             std::string_view configured_match,
                                             std::int64_t appeared_after_ms, bool include_system,
                                             const HotspotDiagnosticsOptions& options = {});

// From an adapter list the caller already holds, without probing.
DiagnosticSnapshot CaptureCachedHotspotDiagnostics(Manager* manager, std::string_view capture_phase,
                                                   std::string_view configured_match,
                                                   std::int64_t appeared_after_ms,
                                                   bool adapters_observed,
                                                   const std::vector<Adapter>& adapters,
                                                   std::string_view snapshot_timing);

}  // namespace vx::winnet
