/*
 * Gathers what the full hotspot capture learns by probing. The inventory step lists the adapters,
 * counts gateway addresses and inspects firewall rules, and the residue step then turns that
 * result, the WLAN and system profiles and the bounded adapters into flags plus one bitmask. The
 * inventory therefore has to run first, and its findings are passed on by reference. A failed
 * probe does not stop the rest: it leaves a completeness flag false or adds a name to the unknown
 * checks, so a false finding must be read together with those.
 */
#include "winnet/diagnostics/hotspot_capture_steps.h"

#include "base/product.h"
#include "win/environment.h"
#include "win/files.h"
#include "win/iphlpapi.h"
#include "winnet/conflict/runtime_conflict_native.h"
#include "winnet/diagnostics/windows_profiles.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/runtime_ownership_journal.h"
#include "winnet/manager.h"
#include "winnet/sharing/sharing_control.h"

namespace vx::winnet {
namespace {

// Ownership residue under other names in the data folder: one no part of
// this program writes, and the DHCP authority journal of the SharedAccess
// takeover.
constexpr std::string_view kOwnershipResidueFiles[] = {"sharedaccess-state.json",
                                                       "sharedaccess-dhcp-authority.json"};

// Any failure to read the attributes counts as absent, including a refused access; a directory of
// that name counts as present.
bool FileExists(std::string_view path) { return win::GetFileAttributesW(path).ok(); }

bool AnyProductOwnershipJournal() {
  if (auto path = RuntimeOwnershipJournalPath(); path.ok() && FileExists(*path)) return true;
  auto program_data = win::GetEnvironmentVariableW("ProgramData");
  if (!program_data.ok() || program_data.value.empty()) return false;
  for (std::string_view name : kOwnershipResidueFiles) {
    std::string path = program_data.value + "\\" + kDataFolderName + "\\" + std::string(name);
    if (FileExists(path)) return true;
  }
  return false;
}

// On failure the entry keeps its defaults, not hardware and no medium. `complete` is only ever
// cleared here, so one unreadable adapter marks the whole inventory incomplete.
void ReadAdapterMetadata(DiagnosticInventoryAdapter& entry, bool* complete) {
  win::MIB_IF_ROW2 row;
  row.InterfaceIndex = entry.if_index;
  if (win::GetIfEntry2Ex(win::MibIfEntryNormalWithoutStatistics, &row) != 0) {
    *complete = false;
    return;
  }
  entry.hardware_interface = row.HardwareInterface != 0;
  switch (row.PhysicalMediumType) {
    case win::NdisPhysicalMediumWirelessLan:
    case win::NdisPhysicalMediumNative802_11:
      entry.physical_medium = "802.11";
      break;
    case win::NdisPhysicalMedium802_3:
      entry.physical_medium = "802.3";
      break;
    default:
      break;
  }
}

}  // namespace

DiagnosticInventory CollectDiagnosticInventory(const Context& ctx, Manager& manager,
                                               bool include_system,
                                               const HotspotDiagnosticsOptions& options) {
  DiagnosticInventory inv;
  // Nothing below sets this again, so asking for the system part always reports the driver
  // inventory as incomplete.
  inv.drivers_complete = !include_system;
  if (ctx.Done()) return inv;
  if (auto adapters = manager.ListAdapters(); adapters.ok()) {
    inv.adapters_complete = true;
    for (const Adapter& a : *adapters) {
      // Cancellation keeps the adapters read so far but withdraws the completeness claim.
      if (ctx.Done()) {
        inv.adapters_complete = false;
        break;
      }
      DiagnosticInventoryAdapter entry{.friendly_name = a.friendly_name,
                                       .description = a.description,
                                       .status = a.up ? "Up" : "Down",
                                       .if_index = a.index};
      ReadAdapterMetadata(entry, &inv.adapters_complete);
      inv.adapters.push_back(std::move(entry));
    }
  }
  // `gateway_checked` separates "none found" from "could not look"; both leave
  // `gateway_address_present` false.
  if (auto count = CountLegacyGatewayAddressesNative(ctx); count.ok()) {
    inv.gateway_address_present = *count > 0;
    inv.gateway_checked = true;
  }
  RuntimeConflictPhaseRun firewall = RunRuntimeConflictPhase(
      ctx, options.firewall_limit, [timings = options.helper_timings](const Context& c) {
        RuntimeConflictNativeResult r;
        auto count = CountVXDHCPFirewallRulesNative(c, timings);
        if (count.ok()) {
          r.firewall_rules = *count;
        } else {
          r.error = count.error();
        }
        return r;
      });
  if (!firewall.error) {
    inv.firewall_rule_present = firewall.result.firewall_rules > 0;
    inv.firewall_checked = true;
  }
  return inv;
}

ResidueProfile CollectResidue(const Context& ctx, Manager& manager,
                              const DiagnosticInventory& inventory, const WLANProfile& wlan,
                              const std::optional<SystemProfile>& system,
                              const std::vector<AdapterProfile>& bounded_adapters,
                              std::vector<std::string> mask) {
  ResidueProfile r{.gateway_ip_present = inventory.gateway_address_present,
                   .hosted_network_active = wlan.hosted_network_status == kHostedStatusActive,
                   .dhcp_firewall_rule_present = inventory.firewall_rule_present,
                   .unknown_checks = std::move(mask)};
  // Counts within the bounded list, not the full inventory.
  for (const AdapterProfile& a : bounded_adapters) {
    if (a.type == "tun") ++r.tun_adapter_count;
  }
  std::string sharing_state =
      system ? system->shared_access_state : DiagnosticServiceState(kSharedAccessService);
  // A stopped service settles the question with no active sharing. A running one settles it only
  // if the manager's query succeeds, and any other state, such as "start_pending", leaves it among
  // the unknown checks.
  bool settled = sharing_state == "stopped";
  if (sharing_state == "running") {
    if (auto active = manager.HasActiveSharingContext(ctx); active.ok()) {
      r.active_ics = *active;
      settled = true;
    }
  }
  if (!settled) r.unknown_checks.emplace_back(kMaskActiveICS);
  r.ownership_journal_present = AnyProductOwnershipJournal();
  if (auto path = BypassJournalPath(); path.ok()) {
    r.bypass_journal_present = FileExists(*path);
  } else {
    r.unknown_checks.emplace_back(kMaskBypassJournal);
  }
  // The mask repeats the fields above as bits: a gateway address and two TUN adapters give 0x02 |
  // 0x40 = 0x42.
  if (r.active_ics) r.bitmask |= kResidueActiveICS;
  if (r.gateway_ip_present) r.bitmask |= kResidueGatewayIP;
  if (r.hosted_network_active) r.bitmask |= kResidueHostedNetwork;
  if (r.dhcp_firewall_rule_present) r.bitmask |= kResidueDHCPFirewallRule;
  if (r.ownership_journal_present) r.bitmask |= kResidueOwnershipJournal;
  if (r.bypass_journal_present) r.bitmask |= kResidueBypassJournal;
  if (r.tun_adapter_count > 0) r.bitmask |= kResidueTunAdapters;
  return r;
}

}  // namespace vx::winnet
