/*
 * Formats a verification record as one line of text, spelling out all eight flags whether they
 * passed or not, so a failed check shows which parts did hold.
 */
#include "winnet/bypass/bypass_verification.h"

#include "base/strcat.h"

namespace vx::winnet {
namespace {

const char* Flag(bool b) { return b ? "True" : "False"; }

}  // namespace

std::string VxErrLine(const BypassVerification& v) {
  return StrCat("VXERR hsup=", Flag(v.hotspot_up), " tunup=", Flag(v.tun_up),
                " ip=", Flag(v.gateway_address), " route=", Flag(v.hotspot_route),
                " hs_forward=", Flag(v.hotspot_forward), " tun_forward=", Flag(v.tun_forward),
                " metric1=", Flag(v.tun_metric1), " v6off=", Flag(v.hotspot_ipv6_off));
}

}  // namespace vx::winnet
