// WLAN API calls over the machine's wlan file. A client handle is a handle
// of this process; memory handed out is kept by address until
// WlanFreeMemory, so tests can see a block that was never freed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "win/errors.h"
#include "win/services.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/network_state.h"
#include "win/sim/services/services_state.h"
#include "win/sim/stations/station_neighbours.h"
#include "win/sim/wlan/wlan_state.h"
#include "win/sim/wlan/wlan_testing.h"
#include "win/wlanapi.h"

namespace vx::win {
namespace {

// Carries no data: its type alone tells a client handle from other kernel objects, both in the
// handle checks and in the count of open handles.
class ClientObject final : public sim::KernelObject {};

// Owns each block handed out, keyed by the block's own address; mu guards the map, since calls may
// come from several threads.
struct Blocks {
  std::mutex mu;
  std::map<const void*, std::unique_ptr<std::byte[]>> by_address;
};

Blocks& AllBlocks() {
  static Blocks* blocks = new Blocks;  // outlives every static that may free
  return *blocks;
}

// A zeroed block of `size` bytes the caller frees with WlanFreeMemory.
std::byte* HandOut(std::size_t size) {
  auto block = std::make_unique<std::byte[]>(size);
  std::memset(block.get(), 0, size);
  // The address is taken before the move below, which leaves block empty.
  std::byte* p = block.get();
  Blocks& blocks = AllBlocks();
  std::lock_guard lock(blocks.mu);
  blocks.by_address[p] = std::move(block);
  return p;
}

// Writes the low byte first whatever the host's byte order, and needs no alignment: 0x0102 becomes
// 02 01 00 00.
void PutU32(std::byte* at, DWORD v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(v >> (8 * i) & 0xFF);
}

// The name goes to the session as the call's argument. A value outside the enum falls through the
// switch to "unknown".
const char* OpcodeName(WLAN_HOSTED_NETWORK_OPCODE op) {
  switch (op) {
    case wlan_hosted_network_opcode_connection_settings:
      return "connection_settings";
    case wlan_hosted_network_opcode_security_settings:
      return "security_settings";
    case wlan_hosted_network_opcode_station_profile:
      return "station_profile";
    case wlan_hosted_network_opcode_enable:
      return "enable";
  }
  return "unknown";
}

// The frame of every call on a client handle: the machine session, the
// handle and reserved checks, the call count and a declared outcome; then
// `work` on the loaded state, which is stored afterwards.
template <class F>
DWORD ClientCall(std::string_view function, std::string_view argument, HANDLE client,
                 const void* reserved, DWORD* failure_reason, F work) {
  // Reset ahead of the checks, so a call that returns early does not leave the caller's old value
  // standing.
  if (failure_reason != nullptr) *failure_reason = wlan_hosted_network_reason_success;
  // The session object lives until the return, so loading, working and storing happen within one
  // machine session.
  sim::Session call = sim::BeginCall(function, argument);
  if (call.error()) return call.error();
  // The handle is looked at before the reserved pointer: with both wrong the answer is
  // ERROR_INVALID_HANDLE.
  if (!sim::FindHandleAs<ClientObject>(client)) return ERROR_INVALID_HANDLE;
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  sim::WlanState state;
  if (DWORD err = sim::StateFileStatus(sim::LoadWlan(call.machine(), &state))) return err;
  // Counted before the outcome is known, so a call that fails in its work or by declaration counts
  // too, while one refused for its handle or reserved pointer does not.
  ++state.calls[std::string(function)];
  DWORD reason = wlan_hosted_network_reason_success;
  DWORD result = 0;
  // The first outcome declared for this function wins, so several for the same function are used
  // up in their order.
  auto outcome =
      std::find_if(state.outcomes.begin(), state.outcomes.end(),
                   [&](const sim::WlanCallOutcome& o) { return o.function == function; });
  if (outcome != state.outcomes.end()) {
    result = outcome->code;
    reason = outcome->reason;
    // A count of 2 answers two calls and is erased on the second; -1 fails the first test and
    // stays for good. Erasing invalidates the iterator, which is why code and reason are copied
    // out above.
    if (outcome->count > 0 && --outcome->count == 0) state.outcomes.erase(outcome);
  } else if constexpr (std::is_invocable_v<F, sim::WlanState&, DWORD&, const sim::Machine&>) {
    // Work that also touches other files of the machine takes it as a third parameter; the choice
    // between the two forms is made at compile time.
    result = work(state, reason, call.machine());
  } else {
    result = work(state, reason);
  }
  // Stored even when the result is an error, so that the count and a used-up outcome last.
  // Whatever the work changed before failing is stored as well, hence the work functions check
  // their input before they touch the state. A store that fails replaces the result.
  if (DWORD err = sim::StateFileStatus(sim::StoreWlan(call.machine(), state))) return err;
  if (failure_reason != nullptr) *failure_reason = reason;
  return result;
}

// The hosted network's virtual adapter is up exactly while it runs, as on
// Windows; a machine without one has nothing to change.
DWORD SetHostedAdapterUp(const sim::Machine& m, bool up) {
  sim::NetworkState network;
  if (DWORD err = sim::ReadNetwork(m, &network)) return err;
  bool changed = false;
  for (sim::AdapterState& a : network.adapters) {
    // The adapter is recognised by its description text, so a machine whose adapter is described
    // otherwise is left alone.
    if (a.description.find("Hosted Network Virtual Adapter") == std::string::npos) continue;
    const IF_OPER_STATUS status = up ? IfOperStatusUp : IfOperStatusDown;
    changed = changed || a.oper_status != status;
    a.oper_status = status;
  }
  // The file is written only if some adapter's status really differed.
  return changed ? sim::WriteNetwork(m, network) : 0;
}

// Accepts space (0x20) to tilde (0x7E); a tab or a byte of UTF-8 beyond ASCII fails. An empty
// range passes, so callers check the length themselves.
bool PrintableAscii(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Stands outside ClientCall because there is no client handle to check yet. It therefore does its
// own counting, and an outcome declared for it is not looked up.
DWORD WlanOpenHandle(DWORD client_version, void* reserved, DWORD* negotiated_version,
                     HANDLE* client_handle) {
  sim::Session call = sim::BeginCall("WlanOpenHandle", "");
  if (call.error()) return call.error();
  if (reserved != nullptr || negotiated_version == nullptr || client_handle == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  // Just these two versions are taken, and the one asked for is reported back as negotiated.
  if (client_version != WLAN_API_VERSION_1_0 && client_version != WLAN_API_VERSION_2_0) {
    return ERROR_NOT_SUPPORTED;
  }
  sim::ServicesState services;
  if (DWORD err = sim::StateFileStatus(sim::LoadServices(call.machine(), &services))) return err;
  const sim::ServiceState* wlan = services.Find("WlanSvc");
  // A machine without the service answers like one where it is stopped, paused or still starting.
  if (wlan == nullptr || wlan->state != SERVICE_RUNNING) return ERROR_SERVICE_NOT_ACTIVE;
  sim::WlanState state;
  if (DWORD err = sim::StateFileStatus(sim::LoadWlan(call.machine(), &state))) return err;
  ++state.calls["WlanOpenHandle"];
  // Stored before the handle is made: if it fails, no handle is left open and the caller's outputs
  // are untouched.
  if (DWORD err = sim::StateFileStatus(sim::StoreWlan(call.machine(), state))) return err;
  *negotiated_version = client_version;
  *client_handle = sim::AddHandle(std::make_shared<ClientObject>());
  return 0;
}

// Works on the handle table alone: it does not load the WLAN state, so closing is neither counted
// nor open to a declared outcome. The reserved pointer is checked before the handle here, the
// reverse of ClientCall.
DWORD WlanCloseHandle(HANDLE client_handle, void* reserved) {
  sim::Session call = sim::BeginCall("WlanCloseHandle", "");
  if (call.error()) return call.error();
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (!sim::FindHandleAs<ClientObject>(client_handle)) return ERROR_INVALID_HANDLE;
  return sim::RemoveHandle(client_handle) ? 0 : ERROR_INVALID_HANDLE;
}

DWORD WlanEnumInterfaces(HANDLE client_handle, void* reserved,
                         WLAN_INTERFACE_INFO_LIST** interface_list) {
  // Cleared before the checks, so that any failure leaves null rather than a stale pointer the
  // caller might free.
  if (interface_list != nullptr) *interface_list = nullptr;
  return ClientCall(
      "WlanEnumInterfaces", "", client_handle, reserved, nullptr,
      [&](sim::WlanState& state, DWORD&) -> DWORD {
        if (interface_list == nullptr) return ERROR_INVALID_PARAMETER;
        std::size_t n = state.interfaces.size();
        // One slot is kept even without interfaces, so the array below is never of length zero;
        // the list still reports 0 items and a null array.
        std::size_t slots = std::max<std::size_t>(n, 1);
        // The list head and its items share one block, so a single WlanFreeMemory of the list
        // releases both. For two interfaces it is the head followed directly by two entries.
        std::byte* block =
            HandOut(sizeof(WLAN_INTERFACE_INFO_LIST) + slots * sizeof(WLAN_INTERFACE_INFO));
        auto* list = new (block) WLAN_INTERFACE_INFO_LIST;
        auto* items = new (block + sizeof(WLAN_INTERFACE_INFO_LIST)) WLAN_INTERFACE_INFO[slots];
        list->dwNumberOfItems = static_cast<DWORD>(n);
        list->InterfaceInfo = n == 0 ? nullptr : items;
        for (std::size_t i = 0; i < n; ++i) {
          const sim::WlanInterfaceState& s = state.interfaces[i];
          items[i].InterfaceGuid = s.guid;
          items[i].isState = s.state;
          // Descriptions are ASCII on every machine tests build.
          for (std::size_t k = 0; k < s.description.size() && k < 255; ++k) {
            // Going through unsigned char keeps a byte above 0x7F from being sign-extended where
            // char is signed: 0xE9 widens to 0x00E9, not 0xFFE9.
            items[i].strInterfaceDescription[k] = static_cast<unsigned char>(s.description[k]);
          }
        }
        *interface_list = list;
        return 0;
      });
}

DWORD WlanQueryInterface(HANDLE client_handle, const GUID* interface_guid, WLAN_INTF_OPCODE op_code,
                         void* reserved, DWORD* data_size, void** data,
                         WLAN_OPCODE_VALUE_TYPE* opcode_value_type) {
  if (data != nullptr) *data = nullptr;
  if (data_size != nullptr) *data_size = 0;
  return ClientCall(
      "WlanQueryInterface", op_code == wlan_intf_opcode_radio_state ? "radio_state" : "other",
      client_handle, reserved, nullptr, [&](sim::WlanState& state, DWORD&) -> DWORD {
        if (interface_guid == nullptr || data_size == nullptr || data == nullptr) {
          return ERROR_INVALID_PARAMETER;
        }
        // Tested before the interface is looked up, so another opcode on an unknown GUID gives
        // ERROR_NOT_SUPPORTED, not ERROR_NOT_FOUND.
        if (op_code != wlan_intf_opcode_radio_state) return ERROR_NOT_SUPPORTED;
        auto it = std::find_if(
            state.interfaces.begin(), state.interfaces.end(),
            [&](const sim::WlanInterfaceState& i) { return i.guid == *interface_guid; });
        if (it == state.interfaces.end()) return ERROR_NOT_FOUND;
        std::string bytes;
        if (it->radio_bytes) {
          // Handed over exactly as declared, even if empty or with a count that does not match its
          // length, so a test can show its caller a malformed answer.
          bytes = *it->radio_bytes;
        } else {
          // The count comes first, then one entry for each PHY: index, software state, hardware
          // state. With two PHYs the second entry starts at 4 + kWlanPhyRadioStateSize and carries
          // index 1. resize fills with zeros, so bytes not written below are zero.
          bytes.resize(4 + it->phys.size() * kWlanPhyRadioStateSize);
          auto* at = reinterpret_cast<std::byte*>(bytes.data());
          PutU32(at, static_cast<DWORD>(it->phys.size()));
          for (std::size_t i = 0; i < it->phys.size(); ++i) {
            std::byte* entry = at + 4 + i * kWlanPhyRadioStateSize;
            PutU32(entry, static_cast<DWORD>(i));
            PutU32(entry + 4, it->phys[i].software);
            PutU32(entry + 8, it->phys[i].hardware);
          }
        }
        // At least one byte is allocated, so an empty answer still has a block to free; data_size
        // then says 0.
        std::byte* block = HandOut(std::max<std::size_t>(bytes.size(), 1));
        std::memcpy(block, bytes.data(), bytes.size());
        *data = block;
        *data_size = static_cast<DWORD>(bytes.size());
        if (opcode_value_type != nullptr) *opcode_value_type = wlan_opcode_value_type_query_only;
        return 0;
      });
}

DWORD WlanHostedNetworkInitSettings(HANDLE client_handle, DWORD* failure_reason, void* reserved) {
  return ClientCall("WlanHostedNetworkInitSettings", "", client_handle, reserved, failure_reason,
                    [](sim::WlanState& state, DWORD&) -> DWORD {
                      // Support is the one condition; calling again leaves the settings made in
                      // between as they are.
                      if (!state.hosted.supported) return ERROR_NOT_SUPPORTED;
                      state.hosted.initialized = true;
                      return 0;
                    });
}

DWORD WlanHostedNetworkSetProperty(HANDLE client_handle, WLAN_HOSTED_NETWORK_OPCODE op_code,
                                   DWORD data_size, const void* data, DWORD* failure_reason,
                                   void* reserved) {
  return ClientCall(
      "WlanHostedNetworkSetProperty", OpcodeName(op_code), client_handle, reserved, failure_reason,
      [&](sim::WlanState& state, DWORD& reason) -> DWORD {
        if (!state.hosted.supported) return ERROR_NOT_SUPPORTED;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Reads what PutU32 writes: going from the highest byte down, 02 01 00 00 gives 0x0102. It
        // checks no bounds, and data may still be null here, so each case tests pointer and size
        // before using it.
        auto u32 = [&](std::size_t at) {
          DWORD v = 0;
          for (int i = 3; i >= 0; --i) v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
          return v;
        };
        switch (op_code) {
          case wlan_hosted_network_opcode_connection_settings: {
            // The size must match exactly, which also keeps the reads at offsets 0, 4 and 4 +
            // kDot11SsidMaxLength inside the caller's buffer.
            if (data == nullptr || data_size != kHostedNetworkConnectionSettingsSize) {
              reason = wlan_hosted_network_reason_bad_parameters;
              return ERROR_INVALID_PARAMETER;
            }
            DWORD length = u32(0);
            DWORD max_peers = u32(4 + kDot11SsidMaxLength);
            // The length is held to the field's size before it is used to copy. Zero peers is
            // refused as well, and nothing has been changed by then.
            if (length == 0 || length > kDot11SsidMaxLength || max_peers == 0) {
              reason = wlan_hosted_network_reason_bad_parameters;
              return ERROR_INVALID_PARAMETER;
            }
            // Taken by length rather than up to a zero byte, since an SSID may contain one; what
            // follows it in the field is ignored.
            state.hosted.ssid.assign(reinterpret_cast<const char*>(bytes + 4), length);
            state.hosted.max_peers = max_peers;
            return 0;
          }
          case wlan_hosted_network_opcode_enable:
            if (data == nullptr || data_size != 4) {
              reason = wlan_hosted_network_reason_bad_parameters;
              return ERROR_INVALID_PARAMETER;
            }
            // Any non-zero value enables. Only the flag changes here; it takes effect when
            // WlanHostedNetworkForceStart checks it.
            state.hosted.enabled = u32(0) != 0;
            return 0;
          default:
            // Security settings and the station profile end here too, with the failure reason
            // still at success.
            return ERROR_INVALID_PARAMETER;
        }
      });
}

DWORD WlanHostedNetworkQueryProperty(HANDLE client_handle, WLAN_HOSTED_NETWORK_OPCODE op_code,
                                     DWORD* data_size, void** data,
                                     WLAN_OPCODE_VALUE_TYPE* opcode_value_type, void* reserved) {
  if (data != nullptr) *data = nullptr;
  return ClientCall("WlanHostedNetworkQueryProperty", OpcodeName(op_code), client_handle, reserved,
                    nullptr, [&](sim::WlanState& state, DWORD&) -> DWORD {
                      // Here opcode_value_type is required, while WlanQueryInterface takes null
                      // for it.
                      if (data_size == nullptr || data == nullptr || opcode_value_type == nullptr) {
                        return ERROR_INVALID_PARAMETER;
                      }
                      if (!state.hosted.supported) return ERROR_NOT_SUPPORTED;
                      std::byte* block = nullptr;
                      switch (op_code) {
                        case wlan_hosted_network_opcode_connection_settings: {
                          // The setter keeps to the limit, but the state file may hold a longer
                          // SSID; without the cut the copy would run into the peer count behind
                          // the field.
                          const std::size_t length =
                              std::min(state.hosted.ssid.size(), kDot11SsidMaxLength);
                          // The block comes zeroed, so the field behind a short SSID reads as
                          // zeros.
                          block = HandOut(kHostedNetworkConnectionSettingsSize);
                          PutU32(block, static_cast<DWORD>(length));
                          std::memcpy(block + 4, state.hosted.ssid.data(), length);
                          PutU32(block + 4 + kDot11SsidMaxLength, state.hosted.max_peers);
                          *data_size = static_cast<DWORD>(kHostedNetworkConnectionSettingsSize);
                          break;
                        }
                        case wlan_hosted_network_opcode_enable:
                          block = HandOut(4);
                          PutU32(block, state.hosted.enabled ? 1 : 0);
                          *data_size = 4;
                          break;
                        default:
                          // Leaves before a block is handed out, so a refused opcode gives the
                          // caller nothing to free.
                          return ERROR_INVALID_PARAMETER;
                      }
                      *opcode_value_type = wlan_opcode_value_type_set_by_user;
                      *data = block;
                      return 0;
                    });
}

DWORD WlanHostedNetworkSetSecondaryKey(HANDLE client_handle, DWORD key_length,
                                       const std::uint8_t* key_data, bool is_pass_phrase,
                                       bool persistent, DWORD* failure_reason, void* reserved) {
  return ClientCall("WlanHostedNetworkSetSecondaryKey", "", client_handle, reserved, failure_reason,
                    [&](sim::WlanState& state, DWORD& reason) -> DWORD {
                      if (!state.hosted.supported) return ERROR_NOT_SUPPORTED;
                      // A passphrase: 8 to 63 printable characters and its zero byte. A
                      // raw key: 32 bytes.
                      bool ok = key_data != nullptr &&
                                (is_pass_phrase ? key_length >= 9 && key_length <= 64 &&
                                                      key_data[key_length - 1] == 0 &&
                                                      PrintableAscii(key_data, key_length - 1)
                                                : key_length == 32);
                      // The shortest passphrase has 8 characters and arrives as key_length 9: byte
                      // 8 must be zero and bytes 0 to 7 printable. The length is tested before
                      // key_length - 1 is used, so a length of 0 cannot wrap around.
                      if (!ok) {
                        reason = wlan_hosted_network_reason_bad_parameters;
                        return ERROR_INVALID_PARAMETER;
                      }
                      // The zero byte of a passphrase is dropped, so 9 bytes given are 8 stored; a
                      // raw key keeps its 32, zeros among them included.
                      std::size_t n = is_pass_phrase ? key_length - 1 : key_length;
                      state.hosted.key.assign(reinterpret_cast<const char*>(key_data), n);
                      state.hosted.passphrase = is_pass_phrase;
                      state.hosted.persistent = persistent;
                      return 0;
                    });
}

DWORD WlanHostedNetworkForceStart(HANDLE client_handle, DWORD* failure_reason, void* reserved) {
  return ClientCall("WlanHostedNetworkForceStart", "", client_handle, reserved, failure_reason,
                    [](sim::WlanState& state, DWORD& reason, const sim::Machine& m) -> DWORD {
                      sim::HostedNetworkState& h = state.hosted;
                      if (!h.supported) return ERROR_NOT_SUPPORTED;
                      // Needs an interface to run on, even if the stored state says idle.
                      if (state.interfaces.empty() || h.state == wlan_hosted_network_unavailable) {
                        reason = wlan_hosted_network_reason_interface_unavailable;
                        return ERROR_INVALID_STATE;
                      }
                      // The settings come from earlier calls: enable and connection settings
                      // through WlanHostedNetworkSetProperty, the key through
                      // WlanHostedNetworkSetSecondaryKey. Their order among each other does not
                      // matter.
                      if (!h.enabled || h.ssid.empty() || h.key.empty()) {
                        reason = wlan_hosted_network_reason_bad_parameters;
                        return ERROR_INVALID_STATE;
                      }
                      // Starting a network that is already active succeeds again, and an adapter
                      // that is already up is not rewritten.
                      h.state = wlan_hosted_network_active;
                      return SetHostedAdapterUp(m, true);
                    });
}

DWORD WlanHostedNetworkForceStop(HANDLE client_handle, DWORD* failure_reason, void* reserved) {
  return ClientCall("WlanHostedNetworkForceStop", "", client_handle, reserved, failure_reason,
                    [](sim::WlanState& state, DWORD& reason, const sim::Machine& m) -> DWORD {
                      sim::HostedNetworkState& h = state.hosted;
                      if (!h.supported) return ERROR_NOT_SUPPORTED;
                      // Unlike the start, this does not ask for an interface, and stopping an idle
                      // network succeeds.
                      if (h.state == wlan_hosted_network_unavailable) {
                        reason = wlan_hosted_network_reason_interface_unavailable;
                        return ERROR_INVALID_STATE;
                      }
                      h.state = wlan_hosted_network_idle;
                      // Dropped for good, so a later start begins without the peers of the earlier
                      // run; ssid, key and enabled stay for it.
                      h.peers.clear();
                      return SetHostedAdapterUp(m, false);
                    });
}

DWORD WlanHostedNetworkQueryStatus(HANDLE client_handle,
                                   WLAN_HOSTED_NETWORK_STATUS** hosted_network_status,
                                   void* reserved) {
  if (hosted_network_status != nullptr) *hosted_network_status = nullptr;
  return ClientCall(
      "WlanHostedNetworkQueryStatus", "", client_handle, reserved, nullptr,
      [&](sim::WlanState& state, DWORD&, const sim::Machine& m) -> DWORD {
        if (hosted_network_status == nullptr) return ERROR_INVALID_PARAMETER;
        // A copy, because ClientCall stores the state afterwards: stations added to the original
        // would be written as peers and show up twice in the next query.
        sim::HostedNetworkState h = state.hosted;
        if (!h.supported) return ERROR_NOT_SUPPORTED;
        // Stations that joined the hosted network are its peers too.
        std::vector<std::array<std::uint8_t, 6>> stations;
        if (DWORD err = sim::StateFileStatus(
                sim::LoadStationMacs(m, sim::StationLink::kHostedNetwork, &stations))) {
          return err;
        }
        // Joined stations bring just their MAC, so they count as authenticated by default.
        for (const auto& mac : stations) h.peers.push_back({.mac = mac});
        // While the network is not active the answer has no peers, whatever the state file or the
        // stations say.
        std::size_t peers = h.state == wlan_hosted_network_active ? h.peers.size() : 0;
        // Room for one peer is kept even when there are none. With three peers the block is the
        // fixed head plus three entries.
        std::byte* block = HandOut(kHostedNetworkStatusPeersOffset +
                                   std::max<std::size_t>(peers, 1) * kHostedNetworkPeerSize);
        PutU32(block + kHostedNetworkStatusStateOffset, h.state);
        PutU32(block + kHostedNetworkStatusPeerCountOffset, static_cast<DWORD>(peers));
        for (std::size_t i = 0; i < peers; ++i) {
          std::byte* at = block + kHostedNetworkStatusPeersOffset + i * kHostedNetworkPeerSize;
          // The MAC opens each entry and the authentication state sits at its own offset; bytes
          // between them stay zero from HandOut.
          std::memcpy(at, h.peers[i].mac.data(), 6);
          PutU32(at + kHostedNetworkPeerAuthStateOffset, h.peers[i].auth_state);
        }
        *hosted_network_status = reinterpret_cast<WLAN_HOSTED_NETWORK_STATUS*>(block);
        return 0;
      });
}

void WlanFreeMemory(void* memory) {
  if (memory == nullptr) return;
  std::unique_ptr<std::byte[]> gone;  // destroyed outside the lock
  Blocks& blocks = AllBlocks();
  std::lock_guard lock(blocks.mu);
  auto it = blocks.by_address.find(memory);
  // Reached for a foreign pointer and for a second free of the same block. It is reported and
  // nothing is released.
  if (it == blocks.by_address.end()) {
    std::fprintf(stderr, "vx sim: WlanFreeMemory of memory the API did not hand out\n");
    return;
  }
  // Moved out first, so the erase below destroys just an empty pointer.
  gone = std::move(it->second);
  blocks.by_address.erase(it);
}

}  // namespace vx::win

namespace vx::win::sim {

int OpenWlanHandles() {
  int n = 0;
  AnyHandle([&](const KernelObject& object) {
    if (dynamic_cast<const ClientObject*>(&object) != nullptr) ++n;
    // Returning false reports no match, so the walk goes on and the count takes in further
    // handles.
    return false;
  });
  return n;
}

// Counts blocks for the whole process, not for one client or machine; a block drops out once
// WlanFreeMemory has taken it.
int OutstandingWlanMemory() {
  Blocks& blocks = AllBlocks();
  std::lock_guard lock(blocks.mu);
  return static_cast<int>(blocks.by_address.size());
}

}  // namespace vx::win::sim
