// The raw adapter list every adapter reader starts from.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "win/iphlpapi.h"

namespace vx::winnet {

// Every adapter with its prefixes, in Windows' order. One sizing call and
// one fetch: a list that grows in between is an error, not a retry.
Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchAdapterAddresses();

// The same with `flags` (and `family`), fetching up to `attempts` times
// while the list keeps outgrowing the size Windows gave; the context is
// checked before each fetch. Running out of attempts is "adapter inventory
// changed during bounded retries"; with one attempt, the overflow itself.
Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchAdapterAddresses(
    const Context& ctx, win::ULONG flags, int attempts, win::ULONG family = win::AF_UNSPEC);

}  // namespace vx::winnet
