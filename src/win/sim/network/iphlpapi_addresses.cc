// Unicast addresses: created Tentative, Preferred once detection is done.
#include <algorithm>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/session.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_rows.h"
#include "win/sim/network/network_state.h"

namespace vx::win {

// Fills in marker values that CreateUnicastIpAddressEntry resolves: the Unchanged origins become
// Manual, and length 0xFF becomes a default for the family. The caller still has to set the
// address and the interface.
void InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row) {
  if (row == nullptr) return;
  *row = MIB_UNICASTIPADDRESS_ROW{};
  row->PrefixOrigin = IpPrefixOriginUnchanged;
  row->SuffixOrigin = IpSuffixOriginUnchanged;
  row->ValidLifetime = NL_INFINITE_LIFETIME;
  row->PreferredLifetime = NL_INFINITE_LIFETIME;
  row->OnLinkPrefixLength = 0xFF;
}

// Checks the address before the network is read, adds it to the copy in memory and writes the file
// last, so a failure on the way leaves the stored network alone.
DWORD CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW& row) {
  sim::Session call = sim::BeginCall("CreateUnicastIpAddressEntry", sim::IpText(row.Address));
  if (call.error()) return call.error();
  ADDRESS_FAMILY family = row.Address.si_family;
  int bits = sim::AddressBits(family);
  std::uint8_t length = row.OnLinkPrefixLength;
  // The marker becomes a single-host /32 for IPv4 and /64 otherwise. It has to be replaced before
  // the range check, which 255 would fail.
  if (length == 0xFF) length = family == AF_INET ? 32 : 64;
  // IPv4 multicast is 224 to 239 in the first byte, that is a high nibble of 0xE; IPv6 multicast
  // starts with 0xFF.
  bool multicast = family == AF_INET ? (row.Address.sin_addr[0] & 0xF0) == 0xE0
                                     : row.Address.sin6_addr[0] == 0xFF;
  if (bits == 0 || length > bits || sim::IsUnspecified(row.Address) || multicast) {
    return ERROR_INVALID_PARAMETER;
  }
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  sim::AdapterState* a = sim::FindInterface(net, row.InterfaceLuid, row.InterfaceIndex);
  // An interface that exists but lacks this family gives the same error as an unknown one.
  if (a == nullptr || !sim::FamilyBound(*a, family)) return ERROR_NOT_FOUND;

  sim::UnicastAddress address;
  // Rebuilding from the bytes keeps family and address and drops the port, flow and scope the
  // caller's row may carry.
  address.address = sim::MakeAddress(family, sim::AddressBytes(row.Address));
  address.prefix_length = length;
  address.prefix_origin =
      row.PrefixOrigin == IpPrefixOriginUnchanged ? IpPrefixOriginManual : row.PrefixOrigin;
  address.suffix_origin =
      row.SuffixOrigin == IpSuffixOriginUnchanged ? IpSuffixOriginManual : row.SuffixOrigin;
  address.valid_lifetime = row.ValidLifetime;
  address.preferred_lifetime = row.PreferredLifetime;
  address.skip_as_source = row.SkipAsSource != 0 ? 1 : 0;
  address.created_ms = sim::SteadyMillis();
  // Asking for Preferred skips detection, as Windows allows.
  if (row.DadState == IpDadStatePreferred) {
    address.dad_state = IpDadStatePreferred;
  } else {
    address.dad_state = IpDadStateTentative;
    // Marks where detection begins; the adapter list passes this record to DadStateNow for the
    // state it reports.
    address.dad_started_ms = sim::SteadyMillis();
  }
  if (DWORD err = sim::AddUnicastAddress(net, a->luid(), address)) return err;
  return sim::WriteNetwork(call.machine(), net);
}

// Only the interface and the address of the row matter here; prefix length, origins and lifetimes
// are ignored. Unlike creation, it does not ask whether the family is bound.
DWORD DeleteUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW& row) {
  sim::Session call = sim::BeginCall("DeleteUnicastIpAddressEntry", sim::IpText(row.Address));
  if (call.error()) return call.error();
  if (sim::AddressBits(row.Address.si_family) == 0) return ERROR_INVALID_PARAMETER;
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  sim::AdapterState* a = sim::FindInterface(net, row.InterfaceLuid, row.InterfaceIndex);
  if (a == nullptr) return ERROR_NOT_FOUND;
  if (DWORD err = sim::RemoveUnicastAddress(net, a->luid(), row.Address)) return err;
  return sim::WriteNetwork(call.machine(), net);
}

}  // namespace vx::win
