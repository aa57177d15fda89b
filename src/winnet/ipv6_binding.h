// Whether TCP/IPv6 ("ms_tcpip6") is bound to one adapter, read and set
// through the network configuration objects (INetCfg).
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace vx::winnet {

struct IPv6BindingState {
  bool found = false;  // the adapter and a bindable TCP/IPv6 component were found
  bool bound = false;
};

Result<IPv6BindingState> ReadIPv6BindingStateNative(const Context& ctx,
                                                    std::string_view adapter_guid);

// Makes the binding match `enabled`, applying only a change.
Error SetIPv6BindingEnabledNative(const Context& ctx, std::string_view adapter_guid, bool enabled);

}  // namespace vx::winnet
