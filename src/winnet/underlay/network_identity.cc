/*
 * Recognises VPN and virtualisation adapters by searching lower-cased text for fixed marker
 * substrings. NetworkIdentityText builds that text from the adapter's names and its class entry,
 * and NetworkInterfaceIsVirtual searches it for both marker lists. The separators put between the
 * parts matter to the search, because some markers contain a space.
 */
#include "winnet/underlay/network_identity.h"

#include <array>

#include "base/unicode_lower.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {
namespace {

// The spaces in " vpn", "vpn " and friends keep "vpn" from matching inside
// unrelated words.
constexpr std::array<std::string_view, 28> kVpnMarkers = {
    "wintun",
    "wireguard",
    "tap0901",
    "tap-windows",
    "ovpn-dco",
    "openvpn",
    " vpn",
    "vpn ",
    "-vpn",
    "_vpn",
    "nordlynx",
    "protonvpn",
    "tailscale",
    "zerotier",
    "hamachi",
    "anyconnect",
    "cisco secure client",
    "globalprotect",
    "pangp",
    "fortinet",
    "forticlient",
    "pulse secure",
    "juniper",
    "checkpoint",
    "sonicwall",
    "surfshark",
    "expressvpn",
    "mullvad",
};

// The declared size must equal the number of strings: surplus slots would hold empty views, and an
// empty marker is found in every text.
constexpr std::array<std::string_view, 8> kVirtualMarkers = {
    "hyper-v", "vethernet", "vms_mp", "vmware", "virtualbox", "parallels", "qemu", "kvm",
};

}  // namespace

std::span<const std::string_view> VpnIdentityMarkers() { return kVpnMarkers; }
std::span<const std::string_view> VirtualIdentityMarkers() { return kVirtualMarkers; }

// Only the text is lower-cased here, so a marker written with a capital letter would never match.
bool NetworkIdentityHasMarker(std::string_view text, std::span<const std::string_view> markers) {
  const std::string lower = LowerText(text);
  for (std::string_view marker : markers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string NetworkIdentityText(std::string_view friendly_name, std::string_view description,
                                const NetworkClassMetadata* metadata) {
  // Without a class entry the five driver fields read as empty. A friendly name "VPN" with
  // everything else empty then becomes "vpn" plus six spaces, which matches the marker "vpn ".
  static const NetworkClassMetadata kNone;
  const NetworkClassMetadata& m = metadata != nullptr ? *metadata : kNone;
  // Empty parts keep their separators: a marker's own spaces may meet them.
  const std::array<std::string_view, 7> parts = {friendly_name, description,    m.description,
                                                 m.service,     m.component_id, m.provider,
                                                 m.pnp_instance};
  std::string text(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    text.push_back(' ');
    text.append(parts[i]);
  }
  return LowerText(text);
}

bool NetworkInterfaceIsVirtual(std::string_view identity_text) {
  return NetworkIdentityHasMarker(identity_text, kVpnMarkers) ||
         NetworkIdentityHasMarker(identity_text, kVirtualMarkers);
}

}  // namespace vx::winnet
