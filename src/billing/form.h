// Form bodies ("application/x-www-form-urlencoded") of the service's API.
#pragma once

#include <map>
#include <string>

namespace vx::billing {

// Field names to values; a map, so that the encoding's sorted order is the
// map's own.
using FormValues = std::map<std::string, std::string>;

// "k1=v1&k2=v2" with keys in sorted byte order; letters, digits and
// "-._~" stay, a space becomes "+", every other byte %XX (upper case), so
// an envelope's "+", "/" and "=" go as "%2B", "%2F" and "%3D".
std::string EncodeForm(const FormValues& values);

}  // namespace vx::billing
