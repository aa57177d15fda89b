/*
 * Rules an interface out by its marks and kind first, then looks for proof in the driver entry.
 * The evidence must therefore already hold its kind and its virtual, VPN and loopback marks.
 */
#include "winnet/underlay/interface_hardware.h"

#include <string>

#include "base/text.h"
#include "base/unicode_lower.h"

namespace vx::winnet {

bool NetworkInterfaceIsHardware(const win::IP_ADAPTER_ADDRESSES& adapter,
                                const NetworkClassMetadata* metadata,
                                const NetworkInterfaceEvidence& evidence) {
  if (evidence.is_virtual || evidence.vpn || evidence.loopback) return false;
  if (evidence.kind != kInterfaceKindEthernet && evidence.kind != kInterfaceKindWifi) return false;
  if (metadata == nullptr) return false;
  if ((metadata->characteristics & kNcfPhysical) != 0) return true;
  const std::string instance = LowerText(TrimSpace(metadata->pnp_instance));
  // The prefixes are lower case to match the lowered instance. The bus alone is not enough: a USB
  // instance without a physical address is refused.
  const bool hardware_bus = instance.starts_with("pci\\") || instance.starts_with("usb\\") ||
                            instance.starts_with("acpi\\") || instance.starts_with("bth\\");
  return hardware_bus && !adapter.PhysicalAddress.empty();
}

}  // namespace vx::winnet
