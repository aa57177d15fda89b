// What the bypass router's verification proved, and the one line that
// reports it.
#pragma once

#include <string>

namespace vx::winnet {

struct BypassVerification {
  bool hotspot_up = false;        // hsup
  bool tun_up = false;            // tunup
  bool gateway_address = false;   // ip
  bool hotspot_route = false;     // route
  bool hotspot_forward = false;   // hs_forward
  bool tun_forward = false;       // tun_forward
  bool tun_metric1 = false;       // metric1
  bool hotspot_ipv6_off = false;  // v6off
  friend bool operator==(const BypassVerification&, const BypassVerification&) = default;
};

// "VXERR hsup=True tunup=False ..." with every flag in the record's order.
std::string VxErrLine(const BypassVerification& v);

}  // namespace vx::winnet
