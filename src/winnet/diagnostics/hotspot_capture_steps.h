// The probing steps of the full hotspot diagnostics capture: the adapter
// inventory with the gateway address and firewall rule checks, and the
// residue of earlier runs.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "winnet/diagnostics/hotspot_diagnostics.h"

namespace vx::winnet {

class WinManager;

struct DiagnosticInventoryAdapter {
  std::string friendly_name;
  std::string description;
  std::string status;  // "Up" or "Down"
  std::uint32_t if_index = 0;
  bool hardware_interface = false;
  std::string physical_medium;  // "802.11", "802.3" or ""
};

struct DiagnosticInventory {
  std::vector<DiagnosticInventoryAdapter> adapters;
  std::vector<DiagnosticDriver> drivers;  // no step gathers them
  bool adapters_complete = false;
  bool drivers_complete = false;
  bool gateway_address_present = false;
  bool gateway_checked = false;
  bool firewall_rule_present = false;
  bool firewall_checked = false;
};

// Only the flags reach the snapshot; the failures themselves are dropped.
DiagnosticInventory CollectDiagnosticInventory(const Context& ctx, Manager& manager,
                                               bool include_system,
                                               const HotspotDiagnosticsOptions& options);

// The residue record; its unknown checks continue `mask`.
ResidueProfile CollectResidue(const Context& ctx, Manager& manager,
                              const DiagnosticInventory& inventory, const WLANProfile& wlan,
                              const std::optional<SystemProfile>& system,
                              const std::vector<AdapterProfile>& bounded_adapters,
                              std::vector<std::string> mask);

}  // namespace vx::winnet
