// The machine's Mobile Hotspot for tests, declared on the machine
// VX_SIM_MACHINE names (<machine>/tethering.json), so every process sees
// the same hotspot. What went wrong goes to standard error.
//
// Faults (testing.h) match the tethering calls by label:
// "Tethering.GetCapabilityFromConnectionProfile" and
// "Tethering.CreateFromConnectionProfileWithTargetAdapter" by the
// profile's adapter GUID; "TetheringManager.<Method>",
// "AccessPointConfiguration.<Method>", "AccessPointConfiguration2.<Method>",
// "OperationResult.Status" and ".AdditionalErrorMessage",
// "TetheringClientManager.GetTetheringClients" and
// "TetheringClient.MacAddress" (by the MAC). The labels of asynchronous
// operations ("TetheringManager.StartTetheringAsync", ...) also take
// declared outcomes (winrt_testing.h); a declared start or stop outcome
// decides when the hotspot gets there.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/winrt.h"

namespace vx::win::sim {

// How long a start and a stop take when no outcome is declared (200 ms
// each unless set).
bool SetTetheringDelays(std::chrono::milliseconds start, std::chrono::milliseconds stop);

// What the next starts (or stops) answer, in order: their operation status
// and additional error message. A start with a status other than success
// leaves the hotspot off; without a declaration a start on a Wi-Fi adapter
// whose radio is off answers 3 (Wi-Fi device off).
struct TetheringAnswer {
  TetheringOperationStatus status = TetheringOperationStatus_Success;
  std::string message;
  // A success after which the hotspot stays in transition for ever.
  bool stays_in_transition = false;
};
bool DeclareTetheringStarts(const std::vector<TetheringAnswer>& answers);
bool DeclareTetheringStops(const std::vector<TetheringAnswer>& answers);
// The next configuration reads back with this band (a driver that ignores
// the one asked for).
bool DeclareConfiguredBand(TetheringWiFiBand band);
// Once the next start has it on, the hotspot reports this SSID.
bool DeclareSsidAfterStart(std::string_view ssid);
// The machine's build has no band interface on the configuration.
bool RemoveBandInterface();
bool SetSupportedBands(const std::vector<TetheringWiFiBand>& bands);
// The tethering capability of the adapter's profile (enabled unless set).
bool SetTetheringCapability(std::string_view adapter_guid, TetheringCapability capability);

// Another program turned the hotspot on, sharing the profile of
// `profile_guid` over `adapter_guid` with `ssid`.
bool TurnOnForeignHotspot(std::string_view ssid, std::string_view profile_guid,
                          std::string_view adapter_guid);
// Another program put the hotspot in transition, for `how_long` (nullopt:
// for ever).
bool PutHotspotInTransition(std::optional<std::chrono::milliseconds> how_long);
// The devices on the hotspot while it is on, in the order Windows lists
// them.
bool SetHotspotClients(const std::vector<std::string>& macs);

struct HotspotView {
  TetheringOperationalState state = TetheringOperationalState_Off;
  std::string ssid;
  std::string passphrase;
  TetheringWiFiBand band = TetheringWiFiBand_Auto;
  // Lower case, no braces; "" when none.
  std::string profile;
  std::string adapter;
  bool foreign = false;
  int starts = 0;
  int stops = 0;
  int configures = 0;
};
std::optional<HotspotView> HotspotNow();

}  // namespace vx::win::sim
