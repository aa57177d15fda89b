// The bypass router's pure decisions: when the hotspot's address is final,
// whether the two adapters are still the owned pair during setup, and which
// adapter a journal names at teardown.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "win/iphlpapi.h"
#include "winnet/adapter.h"

namespace vx::winnet {

// One IPv4 unicast address of the hotspot as the contract sees it.
struct BypassIPv4AddressRow {
  std::string address;  // dotted decimal; "" when the row is not IPv4
  std::uint8_t prefix_length = 0;
  // "Tentative", "Duplicate", "Deprecated", "Preferred" or "Invalid".
  std::string dad_state;
  friend bool operator==(const BypassIPv4AddressRow&, const BypassIPv4AddressRow&) = default;
};

// The duplicate-address state's name: any value outside 1-4 is "Invalid".
std::string_view BypassDadStateName(win::NL_DAD_STATE state);
BypassIPv4AddressRow BypassIPv4AddressContractRow(const win::MIB_UNICASTIPADDRESS_ROW& row);

// Exactly one row, 192.168.137.1/24, in a state other than Duplicate or
// Invalid.
bool BypassHotspotIPv4FinalReady(std::span<const BypassIPv4AddressRow> rows);

struct BypassMutationIdentity {
  std::string_view expected_hotspot_guid;
  std::string_view current_hotspot_guid;
  // Friendly name, a space, description.
  std::string_view hotspot_text;
  std::string_view expected_tun_guid;
  bool hotspot_up = false;
  std::string_view current_tun_guid;
  bool tun_up = false;
  bool require_up = false;
};

// Both expected GUIDs given, each current GUID equal to its expected one
// (case and surrounding white space aside), the hotspot a hosted-network
// adapter, and both up when that is required.
bool BypassMutationIdentityMatches(const BypassMutationIdentity& identity);

struct BypassTeardownAdapter {
  Adapter adapter;     // valid when found; act on its current index
  bool found = false;  // an adapter holds the journal's GUID
  bool ok = false;     // nothing contradicts the journal
};

// The adapter a journal's index and GUID name. Not ok when either is
// missing, another adapter holds the index, the GUID is held twice, or a
// non-empty `filter` is missing from the adapter's text; ok and not found
// when the adapter is gone and nobody took its index.
BypassTeardownAdapter ResolveBypassTeardownAdapter(std::span<const Adapter> adapters,
                                                   std::uint32_t index, std::string_view guid,
                                                   std::string_view filter);

}  // namespace vx::winnet
