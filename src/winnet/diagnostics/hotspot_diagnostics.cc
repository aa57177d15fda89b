// The three captures: the full one of the Windows manager, the cached one
// from adapters the caller holds, and the fallback without a manager that
// can probe. Only the Windows manager keeps the hosted-network commands
// and the conflict-probe diagnostics, so it is what offers them.
#include "winnet/diagnostics/hotspot_diagnostics.h"

#include "base/text.h"
#include "base/unicode_lower.h"
#include "winnet/diagnostics/diagnostic_string.h"
#include "winnet/diagnostics/hotspot_capture_steps.h"
#include "winnet/diagnostics/windows_profiles.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

// Folds case and outer spaces first, so "Up" becomes "up" and " Not Present " becomes "down". Any
// text outside the listed ones, the empty one included, gives "unknown".
std::string ProfileStatus(std::string_view status) {
  std::string s = LowerText(TrimSpace(status));
  if (s == "up") return "up";
  if (s == "down" || s == "disabled" || s == "not present" || s == "disconnected") return "down";
  return "unknown";
}

// An adapter known only by its list entry: no medium, not hardware.
AdapterProfile ListedAdapterProfile(const Adapter& a) {
  // The type is derived from the sanitized texts, so the classifier sees just what the record will
  // show.
  AdapterProfile p{.friendly_name = SanitizeDiagnosticString(a.friendly_name, 128),
                   .description = SanitizeDiagnosticString(a.description, 160),
                   .status = a.up ? "up" : "down",
                   .if_index = a.index};
  p.type = ClassifyDiagnosticAdapter(p.friendly_name, p.description, "", false);
  return p;
}

// Returns nothing when neither command has a result, which keeps an empty "commands" object out of
// the JSON. One result out of two is enough to report both slots as they stand.
std::optional<HotspotCommands> PresentCommands(WinManager* manager) {
  if (manager == nullptr) return std::nullopt;
  HotspotCommands commands = manager->LastHotspotCommands();
  if (!commands.set && !commands.start) return std::nullopt;
  return commands;
}

std::optional<RuntimeConflictProbeDiagnostics> ConflictDiagnostics(WinManager* manager) {
  if (manager == nullptr) return std::nullopt;
  return manager->LastRuntimeConflictDiagnostics();
}

void Add(std::vector<std::string>& mask, std::string_view name) { mask.emplace_back(name); }

// Order matters here: the inventory feeds the mask and the profiles, the bounded adapters feed the
// driver filter, the matching and the residue, and the residue takes over the mask last. The
// conflict diagnostics are copied before this capture starts its own probes.
DiagnosticSnapshot FullCapture(const Context& ctx, WinManager& manager,
                               std::string_view capture_phase, std::string_view configured_match,
                               std::int64_t appeared_after_ms, bool include_system,
                               const HotspotDiagnosticsOptions& options) {
  DiagnosticSnapshot s;
  s.runtime_conflict = ConflictDiagnostics(&manager);
  s.diag_schema = std::string(kHotspotDiagnosticsSchema);
  s.capture_phase = std::string(capture_phase);
  if (include_system) s.system = CollectWindowsSystemProfile(&manager);
  s.wlan = CollectWLANProfile();
  DiagnosticInventory inv = CollectDiagnosticInventory(ctx, manager, include_system, options);

  // Turns the inventory's flags into mask names. The driver name is added only if the system part
  // was asked for, since otherwise nobody expects drivers.
  std::vector<std::string> mask;
  if (!inv.adapters_complete) Add(mask, kMaskAdapterInventory);
  if (include_system && !inv.drivers_complete) Add(mask, kMaskDriverInventory);
  if (!inv.gateway_checked) Add(mask, kMaskGatewayIP);
  if (!inv.firewall_checked) Add(mask, kMaskDHCPFirewall);

  std::vector<AdapterProfile> profiles;
  for (const DiagnosticInventoryAdapter& e : inv.adapters) {
    // An adapter whose metadata could not be read arrives here as not hardware, and so is reported
    // as virtual.
    AdapterProfile p{.friendly_name = SanitizeDiagnosticString(e.friendly_name, 128),
                     .description = SanitizeDiagnosticString(e.description, 160),
                     .status = ProfileStatus(e.status),
                     .if_index = e.if_index,
                     .is_virtual = !e.hardware_interface};
    p.type = ClassifyDiagnosticAdapter(p.friendly_name, p.description, e.physical_medium,
                                       e.hardware_interface);
    profiles.push_back(std::move(p));
  }
  // An empty inventory may mean a failed listing, an early cancellation or no adapters, so the
  // list is asked for once more. A second failure adds its own name to the mask, beside the one
  // for the inventory.
  if (inv.adapters.empty()) {
    if (auto adapters = manager.ListAdapters(); !adapters.ok()) {
      Add(mask, kMaskNativeAdapters);
    } else {
      for (const Adapter& a : *adapters) {
        AdapterProfile p = ListedAdapterProfile(a);
        // List entries carry no hardware flag, so the type decides: whatever is neither "ethernet"
        // nor "physical_wireless" counts as virtual here.
        p.is_virtual = p.type != "ethernet" && p.type != "physical_wireless";
        profiles.push_back(std::move(p));
      }
    }
  }
  // Must be taken before the list is moved and bounded. With 70 profiles it stays 70 while 64 are
  // kept, and from that difference Extra() sets `truncated`.
  s.original_adapter_count = static_cast<int>(profiles.size());
  s.adapters = BoundAndSortAdapters(std::move(profiles));
  if (include_system) {
    BoundedDrivers drivers = FilterAndBoundWirelessDrivers(inv.drivers, s.adapters);
    s.drivers = std::move(drivers.drivers);
    s.original_driver_count = drivers.original_count;
  }
  s.commands = PresentCommands(&manager);
  // Matching runs over the bounded list, so an adapter cut off by the bound cannot be counted as a
  // match.
  s.matching = MatchingFromAdapters(s.adapters, configured_match, appeared_after_ms);
  // `s.wlan` can be dereferenced because it was set unconditionally above. `mask` is moved away
  // here and must not be used afterwards.
  s.residue = CollectResidue(ctx, manager, inv, *s.wlan, s.system, s.adapters, std::move(mask));
  // The top-level mask is a copy of the residue's finished list, so it also holds the names
  // CollectResidue added.
  s.diag_incomplete_mask = s.residue->unknown_checks;
  return s;
}

// Probes nothing. If the system part was asked for, the record carries placeholder profiles with
// unknown states; if not, both profiles are absent and their names join the mask instead.
DiagnosticSnapshot FallbackCapture(std::string_view capture_phase, bool include_system) {
  DiagnosticSnapshot s;
  s.diag_schema = std::string(kHotspotDiagnosticsSchema);
  s.capture_phase = std::string(capture_phase);
  for (std::string_view name : {kMaskAdapterInventory, kMaskDriverInventory, kMaskGatewayIP,
                                kMaskDHCPFirewall, kMaskActiveICS, kMaskResidueProfile}) {
    Add(s.diag_incomplete_mask, name);
  }
  if (include_system) {
    s.system = SystemProfile{};
    s.wlan = WLANProfile{.interface_count = 0,
                         .hosted_network_supported = std::string(kHostedUnknown),
                         .hosted_network_status = std::string(kHostedUnknown)};
  } else {
    Add(s.diag_incomplete_mask, kMaskWLANProfile);
    Add(s.diag_incomplete_mask, kMaskSystemProfile);
  }
  return s;
}

}  // namespace

DiagnosticSnapshot CaptureHotspotDiagnostics(const Context& ctx, Manager* manager,
                                             std::string_view capture_phase,
                                             std::string_view configured_match,
                                             std::int64_t appeared_after_ms, bool include_system,
                                             const HotspotDiagnosticsOptions& options) {
  // The cast also yields null for a null manager, so that case takes the fallback as well.
  if (auto* windows = dynamic_cast<WinManager*>(manager)) {
    return FullCapture(ctx, *windows, capture_phase, configured_match, appeared_after_ms,
                       include_system, options);
  }
  return FallbackCapture(capture_phase, include_system);
}

// The manager is used only for the results it remembers; if it is null or not the Windows one, the
// commands and conflict diagnostics are simply absent. The fixed mask names cover the checks this
// path does not run, and the adapter inventory joins them when the caller says its list was not
// really observed.
DiagnosticSnapshot CaptureCachedHotspotDiagnostics(Manager* manager, std::string_view capture_phase,
                                                   std::string_view configured_match,
                                                   std::int64_t appeared_after_ms,
                                                   bool adapters_observed,
                                                   const std::vector<Adapter>& adapters,
                                                   std::string_view snapshot_timing) {
  auto* windows = dynamic_cast<WinManager*>(manager);
  DiagnosticSnapshot s;
  s.diag_schema = std::string(kHotspotDiagnosticsSchema);
  s.capture_phase = std::string(capture_phase);
  s.snapshot_timing = std::string(snapshot_timing);
  for (std::string_view name :
       {kMaskDriverInventory, kMaskGatewayIP, kMaskDHCPFirewall, kMaskActiveICS, kMaskWLANProfile,
        kMaskSystemProfile, kMaskResidueProfile}) {
    Add(s.diag_incomplete_mask, name);
  }
  if (!adapters_observed) Add(s.diag_incomplete_mask, kMaskAdapterInventory);
  s.runtime_conflict = ConflictDiagnostics(windows);
  s.original_adapter_count = static_cast<int>(adapters.size());
  std::vector<AdapterProfile> profiles;
  for (const Adapter& a : adapters) {
    AdapterProfile p = ListedAdapterProfile(a);
    // Here the virtual types are listed by name, so a type outside this list counts as not
    // virtual, the reverse of the default in the full capture's list fallback.
    p.is_virtual = p.type == "hosted_network" || p.type == "wifi_direct" || p.type == "tun" ||
                   p.type == "vpn" || p.type == "virtual_other";
    profiles.push_back(std::move(p));
  }
  s.adapters = BoundAndSortAdapters(std::move(profiles));
  s.commands = PresentCommands(windows);
  s.matching = MatchingFromAdapters(s.adapters, configured_match, appeared_after_ms);
  return s;
}

}  // namespace vx::winnet
