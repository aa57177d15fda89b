/*
 * Checks requests and turns physical routes into pins. NormalizePrepareRequest brings each route
 * to one spelling, runs the strict pin check on it and uses the pin key to merge repeats;
 * ValidateResolvedRequest applies the same strict check to the finished list. Callers choose
 * through require_identity whether a pin must name its physical interface.
 */
#include "modernhotspot/request_validation.h"

#include <map>
#include <set>
#include <string>

#include "base/hex.h"
#include "base/text.h"
#include "modernhotspot/identity.h"

namespace vx::modernhotspot {
namespace {

constexpr size_t kMaxInterfaceGuidBytes = 256;
constexpr size_t kMaxSsidBytes = 32;
constexpr size_t kMinPassphraseBytes = 8;
constexpr size_t kMaxPassphraseBytes = 63;
constexpr size_t kAttemptIdChars = 32;

Error InvalidIP() { return MakeError("invalid route pin IP"); }
Error InvalidGateway() { return MakeError("invalid route pin gateway"); }

}  // namespace

// The IP is judged unmapped but the gateway's family as written. An IPv4-mapped IP with a plain
// IPv4 gateway therefore passes, while a plain IPv4 address with a mapped gateway is refused.
Error ValidatePinsMode(const std::vector<RoutePin>& pins, bool require_identity) {
  std::set<std::string> seen;
  for (const RoutePin& pin : pins) {
    auto parsed_ip = IpAddress::Parse(TrimSpace(pin.ip));
    if (!parsed_ip) return InvalidIP();
    // Checked unmapped too: ::ffff:0.0.0.0 is no more a host than 0.0.0.0.
    IpAddress ip = parsed_ip->Unmap();
    if (ip.IsUnspecified() || ip.IsMulticast()) return InvalidIP();

    auto gateway = IpAddress::Parse(TrimSpace(pin.gateway));
    // Tested in both forms, so a multicast address cannot pass by being written as mapped.
    if (!gateway || gateway->IsMulticast() || gateway->Unmap().IsMulticast()) {
      return InvalidGateway();
    }
    // The gateway as written: a mapped gateway counts as IPv6.
    if (ip.Is4() != gateway->Is4() || pin.interface_index == 0) return InvalidGateway();

    if (require_identity && (TrimSpace(pin.interface_guid).empty() || pin.interface_luid == 0)) {
      return MakeError("route pin missing physical GUID/LUID identity");
    }
    if (pin.interface_guid.size() > kMaxInterfaceGuidBytes) {
      return MakeError("route pin physical GUID too long");
    }
    auto key = PinKey(pin);
    if (!key) return InvalidGateway();
    // A set insert reports false for a key already present, which is how a repeated pin shows.
    if (!seen.insert(*key).second) return MakeError("duplicate route pin");
  }
  return {};
}

Result<std::vector<RoutePin>> NormalizePrepareRequest(const std::vector<PhysicalRoute>& routes) {
  std::vector<RoutePin> pins;
  std::set<std::string> keys;
  // Maps an endpoint's text to the key of its first route. The same endpoint with an equal key is
  // a repeat and is merged; with a different key it is refused.
  std::map<std::string, std::string> endpoint_keys;
  for (const PhysicalRoute& route : routes) {
    if (!route.endpoint.IsValid()) {
      // Only a wholly empty route is skipped. One with, say, an interface index of 5 but no
      // endpoint is an error.
      if (!route.gateway.IsValid() && TrimSpace(route.interface_guid).empty() &&
          route.interface_luid == 0 && route.interface_index == 0) {
        continue;
      }
      return MakeError("route endpoint must be a literal IP");
    }
    // Normalised before it is checked or keyed, so two spellings of one route yield the same key.
    RoutePin pin{
        .ip = AddressText(route.endpoint.Unmap()),
        .interface_guid = CanonicalIdentity(route.interface_guid),
        .interface_luid = route.interface_luid,
        .interface_index = route.interface_index,
        // An absent gateway stays empty, which the pin check refuses.
        .gateway = route.gateway.IsValid() ? AddressText(route.gateway.Unmap()) : std::string(),
    };
    // Checks one pin at a time, so its duplicate rule never fires here; repeats are left to the
    // key set below.
    if (Error err = ValidatePinsStrict({pin})) return err;
    auto key = PinKey(pin);
    if (!key) return MakeError("invalid normalized route pin");
    auto [it, fresh] = endpoint_keys.emplace(pin.ip, *key);
    if (!fresh && it->second != *key) {
      return MakeError("one endpoint resolves to multiple physical routes");
    }
    if (keys.insert(*key).second) pins.push_back(std::move(pin));
  }
  // Reached with an empty list and also when each route was skipped as empty.
  if (pins.empty()) return MakeError("at least one literal endpoint route is required");
  return pins;
}

bool ValidAttemptID(std::string_view id) {
  if (id.size() != kAttemptIdChars) return false;
  for (char c : id) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

// The Wi-Fi identity is not checked, because leaving it empty is allowed at this point.
Error ValidateStartWithTUNRequest(const StartRequest& request) {
  if (TrimSpace(request.tun_adapter_guid).empty()) {
    return MakeError("missing TUN public profile lookup identity");
  }
  if (request.ssid.empty() || request.ssid.size() > kMaxSsidBytes) {
    return MakeError("invalid SSID length");
  }
  if (request.passphrase.size() < kMinPassphraseBytes ||
      request.passphrase.size() > kMaxPassphraseBytes) {
    return MakeError("invalid passphrase length");
  }
  return {};
}

// Here the Wi-Fi identity is required, unlike before the profile wait. The SSID and passphrase are
// not looked at again, and an empty pin list passes.
Error ValidateResolvedRequest(const Request& request) {
  if (request.generation == 0 || !ValidAttemptID(request.attempt_id) ||
      TrimSpace(request.tun_adapter_guid).empty() ||
      TrimSpace(request.public_profile_guid).empty() ||
      TrimSpace(request.wifi_adapter_guid).empty()) {
    return MakeError("missing resolved identity");
  }
  return ValidatePinsStrict(request.pins);
}

}  // namespace vx::modernhotspot
