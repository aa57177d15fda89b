// What the user types into the device in gateway mode, and the reason word
// the gateway's operation events carry.
#pragma once

#include <string>

#include "base/error.h"
#include "base/ip_address.h"
#include "wifi/controller/status.h"
#include "winnet/gateway/gateway_preflight.h"

namespace vx::wifi {

// The dotted mask of a prefix length: "255.255.255.0" for 24; "" outside
// 0..32.
std::string SubnetMaskFromPrefixLength(int prefix_length);

// The setup values of `candidate`, shown at 0-based `index` of `count`, on
// the network of `preflight`: the PC's own address is the device's
// gateway; not yet ready, nothing detected.
GatewaySetupStatus GatewaySetupSnapshot(const IpAddress& candidate, int index, int count,
                                        const winnet::GatewayPreflight& preflight);

// "code:stage" of the first gateway error in the chain (its code alone
// without a stage); "" without one or with an empty code.
std::string GatewayOperationReason(const Error& err);

}  // namespace vx::wifi
