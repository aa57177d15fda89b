// The simulated machine's WLAN side, kept in <machine>/wlan.json (absent:
// no WLAN interface and a hosted network that is unavailable): the
// interfaces, the hosted network's support, state, settings and peers, the
// outcomes tests declared for coming calls, and how often each call ran.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/guid.h"
#include "win/sim/core/machine.h"
#include "win/wlanapi.h"

namespace vx::win::sim {

// One PHY's radio: software and hardware state (dot11_radio_state_*).
struct PhyRadioState {
  DWORD software = dot11_radio_state_on;
  DWORD hardware = dot11_radio_state_on;
  friend bool operator==(const PhyRadioState&, const PhyRadioState&) = default;
};

struct WlanInterfaceState {
  GUID guid;
  std::string description;
  DWORD state = wlan_interface_state_disconnected;
  std::vector<PhyRadioState> phys = {PhyRadioState{}};
  // Raw bytes the radio-state query hands over instead of the PHYs above.
  std::optional<std::string> radio_bytes;

  // Every PHY's radio on in software and hardware.
  bool RadioOn() const;
};

struct HostedPeerState {
  std::array<std::uint8_t, 6> mac{};
  DWORD auth_state = wlan_hosted_network_peer_state_authenticated;
};

// What a coming call answers instead of doing its work.
struct WlanCallOutcome {
  std::string function;
  DWORD code = 0;
  DWORD reason = 0;
  int count = 1;  // -1: every call
};

struct HostedNetworkState {
  bool supported = true;
  // Any number: tests may set one Windows does not define.
  DWORD state = wlan_hosted_network_unavailable;
  std::vector<HostedPeerState> peers;  // reported while active
  bool initialized = false;
  std::string ssid;  // raw bytes
  DWORD max_peers = 0;
  std::string key;  // raw bytes, a passphrase without its zero byte
  bool passphrase = false;
  bool persistent = false;
  bool enabled = false;
};

struct WlanState {
  std::vector<WlanInterfaceState> interfaces;
  HostedNetworkState hosted;
  std::vector<WlanCallOutcome> outcomes;
  std::map<std::string, int, std::less<>> calls;
};

inline constexpr std::string_view kWlanFile = "wlan.json";
// "" or what went wrong.
std::string LoadWlan(const Machine& m, WlanState* state);
std::string StoreWlan(const Machine& m, const WlanState& state);

}  // namespace vx::win::sim
