// WLAN API: a client handle, the interface list and the hosted network.
// Every function returns the Windows error number (0 on success); the
// hosted-network calls also write a WLAN_HOSTED_NETWORK_REASON, and a call
// that returns 0 may still have failed with a non-zero reason. Memory the
// API hands out is the caller's until WlanFreeMemory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/guid.h"
#include "win/types.h"

namespace vx::win {

inline constexpr DWORD WLAN_API_VERSION_1_0 = 1;
inline constexpr DWORD WLAN_API_VERSION_2_0 = 2;

// WLAN_INTERFACE_STATE.
inline constexpr DWORD wlan_interface_state_not_ready = 0;
inline constexpr DWORD wlan_interface_state_connected = 1;
inline constexpr DWORD wlan_interface_state_disconnected = 4;

struct WLAN_INTERFACE_INFO {
  GUID InterfaceGuid;
  char16_t strInterfaceDescription[256] = {};
  DWORD isState = wlan_interface_state_not_ready;
};

// `InterfaceInfo` points at `dwNumberOfItems` records in the same block.
struct WLAN_INTERFACE_INFO_LIST {
  DWORD dwNumberOfItems = 0;
  DWORD dwIndex = 0;
  WLAN_INTERFACE_INFO* InterfaceInfo = nullptr;
};

// WLAN_HOSTED_NETWORK_OPCODE.
enum WLAN_HOSTED_NETWORK_OPCODE : DWORD {
  wlan_hosted_network_opcode_connection_settings = 0,
  wlan_hosted_network_opcode_security_settings = 1,
  wlan_hosted_network_opcode_station_profile = 2,
  wlan_hosted_network_opcode_enable = 3,
};

// WLAN_HOSTED_NETWORK_STATE.
inline constexpr DWORD wlan_hosted_network_unavailable = 0;
inline constexpr DWORD wlan_hosted_network_idle = 1;
inline constexpr DWORD wlan_hosted_network_active = 2;

// WLAN_HOSTED_NETWORK_PEER_AUTH_STATE.
inline constexpr DWORD wlan_hosted_network_peer_state_invalid = 0;
inline constexpr DWORD wlan_hosted_network_peer_state_authenticated = 1;

// WLAN_HOSTED_NETWORK_REASON.
inline constexpr DWORD wlan_hosted_network_reason_success = 0;
inline constexpr DWORD wlan_hosted_network_reason_unspecified = 1;
inline constexpr DWORD wlan_hosted_network_reason_bad_parameters = 2;
inline constexpr DWORD wlan_hosted_network_reason_service_shutting_down = 3;
inline constexpr DWORD wlan_hosted_network_reason_insufficient_resources = 4;
inline constexpr DWORD wlan_hosted_network_reason_elevation_required = 5;
inline constexpr DWORD wlan_hosted_network_reason_read_only = 6;
inline constexpr DWORD wlan_hosted_network_reason_persistence_failed = 7;
inline constexpr DWORD wlan_hosted_network_reason_crypt_error = 8;
inline constexpr DWORD wlan_hosted_network_reason_impersonation = 9;
inline constexpr DWORD wlan_hosted_network_reason_stop_before_start = 10;
inline constexpr DWORD wlan_hosted_network_reason_interface_available = 11;
inline constexpr DWORD wlan_hosted_network_reason_interface_unavailable = 12;
inline constexpr DWORD wlan_hosted_network_reason_miniport_stopped = 13;
inline constexpr DWORD wlan_hosted_network_reason_miniport_started = 14;
inline constexpr DWORD wlan_hosted_network_reason_incompatible_connection_started = 15;
inline constexpr DWORD wlan_hosted_network_reason_incompatible_connection_stopped = 16;
inline constexpr DWORD wlan_hosted_network_reason_user_action = 17;
inline constexpr DWORD wlan_hosted_network_reason_client_abort = 18;
inline constexpr DWORD wlan_hosted_network_reason_ap_start_failed = 19;
inline constexpr DWORD wlan_hosted_network_reason_peer_arrived = 20;
inline constexpr DWORD wlan_hosted_network_reason_peer_departed = 21;
inline constexpr DWORD wlan_hosted_network_reason_peer_timeout = 22;
inline constexpr DWORD wlan_hosted_network_reason_gp_denied = 23;
inline constexpr DWORD wlan_hosted_network_reason_service_unavailable = 24;
inline constexpr DWORD wlan_hosted_network_reason_device_change = 25;
inline constexpr DWORD wlan_hosted_network_reason_properties_change = 26;
inline constexpr DWORD wlan_hosted_network_reason_virtual_station_blocking_use = 27;
inline constexpr DWORD wlan_hosted_network_reason_service_available_on_virtual_station = 28;

// WLAN_HOSTED_NETWORK_CONNECTION_SETTINGS: the SSID's length and 32 bytes,
// then the maximum number of peers; 40 bytes.
inline constexpr std::size_t kHostedNetworkConnectionSettingsSize = 40;
inline constexpr std::size_t kDot11SsidMaxLength = 32;

// WLAN_HOSTED_NETWORK_STATUS is handed over as the bytes Windows lays out:
// state (u32) at 0, the IP device GUID at 4, the BSSID at 20 (6 bytes and 2
// of padding), PHY type at 28, channel frequency at 32, the number of peers
// (u32) at 36 and from 40 the peers, 12 bytes each: MAC address (6 bytes),
// 2 bytes of padding, authentication state (u32). Multi-byte values are
// little-endian.
struct WLAN_HOSTED_NETWORK_STATUS;
inline constexpr std::size_t kHostedNetworkStatusStateOffset = 0;
inline constexpr std::size_t kHostedNetworkStatusPeerCountOffset = 36;
inline constexpr std::size_t kHostedNetworkStatusPeersOffset = 40;
inline constexpr std::size_t kHostedNetworkPeerSize = 12;
inline constexpr std::size_t kHostedNetworkPeerAuthStateOffset = 8;

// Opens a client handle. ERROR_NOT_SUPPORTED for an unknown client
// version, ERROR_INVALID_PARAMETER for a reserved pointer or null out
// values, ERROR_SERVICE_NOT_ACTIVE while the WLAN service is not running.
DWORD WlanOpenHandle(DWORD client_version, void* reserved, DWORD* negotiated_version,
                     HANDLE* client_handle);
DWORD WlanCloseHandle(HANDLE client_handle, void* reserved);

DWORD WlanEnumInterfaces(HANDLE client_handle, void* reserved,
                         WLAN_INTERFACE_INFO_LIST** interface_list);

// WLAN_INTF_OPCODE: what WlanQueryInterface reads.
enum WLAN_INTF_OPCODE : DWORD {
  wlan_intf_opcode_radio_state = 4,
};

enum WLAN_OPCODE_VALUE_TYPE : DWORD {
  wlan_opcode_value_type_query_only = 0,
  wlan_opcode_value_type_set_by_group_policy = 1,
  wlan_opcode_value_type_set_by_user = 2,
  wlan_opcode_value_type_invalid = 3,
};

// DOT11_RADIO_STATE.
inline constexpr DWORD dot11_radio_state_unknown = 0;
inline constexpr DWORD dot11_radio_state_on = 1;
inline constexpr DWORD dot11_radio_state_off = 2;

// WLAN_RADIO_STATE is handed over as the bytes Windows lays out: the number
// of PHYs (u32), then one 12-byte entry per PHY: its index, the software
// and the hardware radio state (u32 each, little-endian).
inline constexpr std::size_t kWlanPhyRadioStateSize = 12;

// One property of the interface with `interface_guid`, in a block the
// caller frees with WlanFreeMemory. ERROR_NOT_FOUND for an interface the
// machine does not have, ERROR_NOT_SUPPORTED for an opcode it does not
// serve.
DWORD WlanQueryInterface(HANDLE client_handle, const GUID* interface_guid, WLAN_INTF_OPCODE op_code,
                         void* reserved, DWORD* data_size, void** data,
                         WLAN_OPCODE_VALUE_TYPE* opcode_value_type);

// Hosted network. `failure_reason` may be null.
DWORD WlanHostedNetworkInitSettings(HANDLE client_handle, DWORD* failure_reason, void* reserved);
DWORD WlanHostedNetworkSetProperty(HANDLE client_handle, WLAN_HOSTED_NETWORK_OPCODE op_code,
                                   DWORD data_size, const void* data, DWORD* failure_reason,
                                   void* reserved);
// `key_length` counts a passphrase's terminating zero byte.
DWORD WlanHostedNetworkSetSecondaryKey(HANDLE client_handle, DWORD key_length,
                                       const std::uint8_t* key_data, bool is_pass_phrase,
                                       bool persistent, DWORD* failure_reason, void* reserved);
// One hosted network property in a block the caller frees with
// WlanFreeMemory: the connection settings (the SSID's length, its 32 bytes,
// the peer limit) or enable (4 bytes). ERROR_NOT_SUPPORTED where the
// hosted network is not supported, ERROR_INVALID_PARAMETER for an opcode it
// does not read back.
DWORD WlanHostedNetworkQueryProperty(HANDLE client_handle, WLAN_HOSTED_NETWORK_OPCODE op_code,
                                     DWORD* data_size, void** data,
                                     WLAN_OPCODE_VALUE_TYPE* opcode_value_type, void* reserved);
DWORD WlanHostedNetworkForceStart(HANDLE client_handle, DWORD* failure_reason, void* reserved);
DWORD WlanHostedNetworkForceStop(HANDLE client_handle, DWORD* failure_reason, void* reserved);
// ERROR_NOT_SUPPORTED where the hosted network is not supported.
DWORD WlanHostedNetworkQueryStatus(HANDLE client_handle,
                                   WLAN_HOSTED_NETWORK_STATUS** hosted_network_status,
                                   void* reserved);

// Releases memory the API handed out; null is nothing to release.
void WlanFreeMemory(void* memory);

// Owns one block the API handed out.
template <class T>
class WlanMemory {
 public:
  WlanMemory() = default;
  WlanMemory(const WlanMemory&) = delete;
  WlanMemory& operator=(const WlanMemory&) = delete;
  ~WlanMemory() { reset(); }

  T** out() {
    reset();
    return &p_;
  }
  T* get() const noexcept { return p_; }
  void reset() {
    if (p_ != nullptr) WlanFreeMemory(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Owns one client handle; closes it on every way out.
class UniqueWlanHandle {
 public:
  UniqueWlanHandle() = default;
  explicit UniqueWlanHandle(HANDLE h) : h_(h) {}
  UniqueWlanHandle(const UniqueWlanHandle&) = delete;
  UniqueWlanHandle& operator=(const UniqueWlanHandle&) = delete;
  ~UniqueWlanHandle() {
    if (h_ != nullptr) (void)WlanCloseHandle(h_, nullptr);
  }
  HANDLE get() const noexcept { return h_; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vx::win
