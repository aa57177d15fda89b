// The identity text of an interface and what it gives away: VPN and
// virtualisation drivers by their names, the loopback by its own.
#pragma once

#include <string>
#include <string_view>

#include "winnet/underlay/network_class_metadata.h"

namespace vx::winnet {

// Friendly name, description and, from the class entry (when there is
// one), driver description, service, component id, provider and PnP
// instance id, joined with single spaces and lower-cased.
std::string NetworkIdentityText(std::string_view friendly_name, std::string_view description,
                                const NetworkClassMetadata* metadata);

// A VPN or virtualisation marker in the lower-cased identity text. The
// interface type and the driver's characteristics play no part.
bool NetworkInterfaceIsVirtual(std::string_view identity_text);

}  // namespace vx::winnet
