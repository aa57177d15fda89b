// The WLAN side for tests: interfaces, a hosted network that is
// unsupported, unavailable, idle or active with its peers, and outcomes
// for coming calls, declared on the machine VX_SIM_MACHINE names.
//
// WlanOpenHandle needs the service "WlanSvc" running (services_testing.h).
// The hosted network's virtual adapter (network_testing.h: an adapter whose
// description holds "Hosted Network Virtual Adapter") is up exactly while
// the hosted network runs: a force-start brings it up, a force-stop down.
// Faults (testing.h) match WlanHostedNetworkSetProperty by its opcode
// ("connection_settings", "enable", ...) and every other call by no
// argument; a fault's error is returned with reason 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/wlanapi.h"

namespace vx::win::sim {

struct WlanInterfaceSpec {
  std::string guid;  // "": a fresh one
  std::string description = "Intel(R) Wi-Fi 6 AX201 160MHz";
  DWORD state = wlan_interface_state_disconnected;
};
struct PhyRadioSpec {
  DWORD software = dot11_radio_state_on;
  DWORD hardware = dot11_radio_state_on;
};

// False (with the reason on standard error) when it could not be added.
bool AddWlanInterface(const WlanInterfaceSpec& spec = {});

// The radio of the interface with `guid`: one entry per PHY, software and
// hardware state (dot11_radio_state_*). Every interface starts with one PHY
// that is on.
bool SetWlanRadioState(std::string_view guid, const std::vector<PhyRadioSpec>& phys);
// Raw bytes the radio-state query hands over instead.
bool SetWlanRadioBytes(std::string_view guid, std::string bytes);

struct HostedPeerSpec {
  std::string mac;  // "0a:1b:2c:3d:4e:5f"
  DWORD auth_state = wlan_hosted_network_peer_state_authenticated;
};

struct HostedNetworkSpec {
  // False: the status query answers ERROR_NOT_SUPPORTED.
  bool supported = true;
  // Any number: one Windows does not define reads back as it is.
  DWORD state = wlan_hosted_network_idle;
  std::vector<HostedPeerSpec> peers;  // reported while active
};
// Replaces support, state and peers; settings already written stay.
bool SetHostedNetwork(const HostedNetworkSpec& spec);

// WlanSvc running, one WLAN interface and an idle hosted network.
bool MakeHostedNetworkReady();

// The next `count` calls of `function` (-1: every one) return `code` and
// write `reason` (either may be 0) without doing their work.
bool FailWlanCall(std::string_view function, DWORD code, DWORD reason, int count = 1);

struct HostedNetworkSettings {
  bool initialized = false;
  std::string ssid;
  DWORD max_peers = 0;
  std::string key;  // without the terminating zero
  bool passphrase = false;
  bool persistent = false;
  bool enabled = false;
  DWORD state = wlan_hosted_network_unavailable;
};
std::optional<HostedNetworkSettings> HostedNetworkSettingsOf();

// How often `function` ran past its faults (in any process).
int WlanCallCount(std::string_view function);
// Client handles this process holds open, and blocks it has not freed.
int OpenWlanHandles();
int OutstandingWlanMemory();

}  // namespace vx::win::sim
