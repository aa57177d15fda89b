// The raw adapter list both the adapter listing and the Wi-Fi probe read.
#pragma once

#include <vector>

#include "base/result.h"
#include "win/iphlpapi.h"

namespace vx::winnet {

// Every adapter with its prefixes, in Windows' order. One sizing call and
// one fetch: a list that grows in between is an error, not a retry.
Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchAdapterAddresses();

}  // namespace vx::winnet
