// The IPv4 unicast addresses of one interface, read, created and deleted.
#pragma once

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "win/iphlpapi.h"

namespace vx::winnet {

// One address as the delete call takes it: the adapter's LUID and index,
// the address as AF_INET, its origins, lifetimes, on-link prefix length
// and detection state.
using NativeBypassIPv4Address = win::MIB_UNICASTIPADDRESS_ROW;

// The adapters with IPv4 (AF_INET) and `flags`: one sizing call and up to
// three fetches while the list keeps growing ("adapter list changed during
// bounded retries" after that), the context checked before each; no data
// is an empty list.
Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchIPv4Adapters(const Context& ctx,
                                                                 win::ULONG flags);

// The IPv4 addresses (and IPv4-mapped ones) of the first adapter with
// `index`, in Windows' order; none for an index no adapter has. The list
// is fetched at most three times while it keeps growing ("adapter list
// changed during bounded retries" after that); the context is checked
// before each fetch and each address.
Result<std::vector<NativeBypassIPv4Address>> ReadBypassIPv4AddressesNative(const Context& ctx,
                                                                           std::uint32_t index);

Error DeleteBypassIPv4AddressNative(const NativeBypassIPv4Address& row);

// 192.168.137.1/24 on the interface, manual prefix and suffix.
Error CreateBypassGatewayAddressNative(std::uint32_t index);

}  // namespace vx::winnet
