// The machine's one Mobile Hotspot, in <machine>/tethering.json, read by
// every tethering manager of every profile in every process: off, on or in
// transition; the access point configuration, kept across stops; the
// profile and adapter it shares; its clients while on; and what tests
// declared for coming starts, stops and configurations. A start or stop in
// flight is kept here with its plan (async_plan.h), so that any process
// sees the hotspot come on or go off on the machine clock, whether or not
// the operation's owner polls it. Tethering belongs to the connection it
// shares: once that connection's adapter is gone or down, Windows turns the
// hotspot off. While the hotspot is on, its virtual adapter (hidden,
// IfType 71, 192.168.137.1/24) is in the network model. Callers hold the
// machine session.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/guid.h"
#include "win/sim/core/machine.h"
#include "win/sim/network/network_state.h"
#include "win/sim/winrt/async_plan.h"
#include "win/winrt.h"

namespace vx::win::sim {

struct HotspotConfig {
  std::string ssid;
  std::string passphrase;
  INT32 band = TetheringWiFiBand_Auto;
};

// What a coming start or stop answers (its operation result).
struct TetheringResult {
  INT32 status = TetheringOperationStatus_Success;
  std::string message;
  // A success after which the hotspot stays in transition for ever.
  bool stays_in_transition = false;
};

// A start or stop, in flight or finished.
struct TetheringOperation {
  std::int64_t id = 0;
  bool start = true;
  // Whether it moves the hotspot (a start of a hotspot already on does not).
  bool transition = true;
  AsyncTimeline timeline;
  TetheringResult result;
  // Once terminal: how it ended.
  bool finished = false;
  AsyncStatus status = Started;
  HRESULT error_code = S_OK;
};

struct VirtualAdapterIds {
  GUID guid;
  NET_IFINDEX index = 0;
  ULONG luid_index = 0;
};

struct TetheringState {
  // On or off; a start or stop in flight that moves the hotspot shows as
  // in transition.
  INT32 state = TetheringOperationalState_Off;
  std::vector<TetheringOperation> in_flight;
  // The last few finished, for their owners to read.
  std::vector<TetheringOperation> finished;
  HotspotConfig config;
  std::optional<GUID> profile;
  std::optional<GUID> adapter;
  std::vector<std::string> clients;
  // Turned on by another program.
  bool foreign = false;
  // A transition another program began, until then (-1: for ever).
  std::optional<std::int64_t> foreign_transition_until;

  std::vector<TetheringResult> next_starts;
  std::vector<TetheringResult> next_stops;
  // The band the next configuration reads back with.
  std::optional<INT32> next_configure_band;
  // The SSID the hotspot reports once the next start has it on, and while
  // it stays on.
  std::optional<std::string> ssid_after_start;
  std::optional<std::string> reported_ssid;
  std::int64_t start_delay_ms = 200;
  std::int64_t stop_delay_ms = 200;
  // The machine's build has the band interface of the configuration.
  bool band_interface = true;
  std::vector<INT32> supported_bands = {TetheringWiFiBand_TwoPointFourGigahertz,
                                        TetheringWiFiBand_FiveGigahertz};
  // Tethering capability by profile (adapter GUID, lower case); enabled
  // unless declared.
  std::map<std::string, INT32> capability;
  std::int64_t next_operation_id = 1;
  std::optional<VirtualAdapterIds> virtual_adapter;
  int starts = 0;
  int stops = 0;
  int configures = 0;

  // What the managers report now: in transition while an operation that
  // moves the hotspot is in flight.
  INT32 OperationalStateNow() const;
  TetheringOperation* InFlight(std::int64_t id);
  const TetheringOperation* Finished(std::int64_t id) const;
  // The SSID the managers report.
  const std::string& SsidNow() const;
};

inline constexpr std::string_view kTetheringFile = "tethering.json";
// "" or what went wrong; an absent file is a hotspot that is off.
std::string LoadTethering(const Machine& m, TetheringState* state);
std::string StoreTethering(const Machine& m, const TetheringState& state);

// Ends the operations in flight whose time has come on the machine clock
// (`now_ms`) and applies its effect; true when anything changed.
bool SettleTethering(TetheringState& state, std::int64_t now_ms);

// Turns a hotspot that is on off when the adapter of the profile it shares
// is gone from `net` or not up; true when it did.
bool EndTetheringWithoutItsConnection(TetheringState& state, const NetworkState& net);

// Loads and settles, the shared connection included; the state is stored
// again when settling changed it. "" or what went wrong.
std::string ReadTethering(const Machine& m, TetheringState* state);

// The hotspot's virtual adapter is in the network model exactly while the
// hotspot is on: applied to each network state as it is loaded.
void SettleHotspotAdapter(const Machine& m, NetworkState& net);

}  // namespace vx::win::sim
