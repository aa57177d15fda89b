/*
 * Gives a pin its JSON form, with keys in insertion order, and judges whether the TUN interface is
 * ready.
 */
#include "modernhotspot/records.h"

namespace vx::modernhotspot {

nlohmann::ordered_json ToJson(const RoutePin& pin) {
  nlohmann::ordered_json j;
  j["ip"] = pin.ip;
  if (!pin.interface_guid.empty()) j["interface_guid"] = pin.interface_guid;
  if (pin.interface_luid != 0) j["interface_luid"] = pin.interface_luid;
  j["interface_index"] = pin.interface_index;
  j["gateway"] = pin.gateway;
  return j;
}

bool TUNReadiness::Ready() const {
  // Must come first: an unprobed record has false flags and zero counts, which the conditions
  // below would refuse.
  if (!probed) return true;
  return guid_matched && luid_matched && if_index_matched && oper_status == kTunOperUp &&
         media_state == kTunMediaConnected && compartment == kTunCompartmentDefault &&
         unicast_address_count > 0 && target_route_count > 0 && metric_known;
}

}  // namespace vx::modernhotspot
