// Whether an interface is a physical Ethernet or Wi-Fi adapter of this
// machine, as far as its driver entry and the adapter list can prove it.
#pragma once

#include "win/iphlpapi.h"
#include "winnet/underlay/network_class_metadata.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {

// Never for an interface marked virtual, VPN or loopback, or of a kind
// other than Ethernet and Wi-Fi. Then either the driver's NCF_PHYSICAL
// bit, or a PnP instance on a hardware bus (PCI, USB, ACPI, Bluetooth)
// together with a physical address. `metadata` may be null (no entry).
bool NetworkInterfaceIsHardware(const win::IP_ADAPTER_ADDRESSES& adapter,
                                const NetworkClassMetadata* metadata,
                                const NetworkInterfaceEvidence& evidence);

}  // namespace vx::winnet
