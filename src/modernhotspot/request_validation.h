// The checks of what the hotspot controller asks for: Prepare's routes
// turned into pins, the pin rules the backend and the journal share, and
// StartWithTUN's request before and after the profile wait. Pure functions;
// their errors are plain messages that callers wrap into their own codes.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/records.h"

namespace vx::modernhotspot {

// Each pin in order, the first failure wins: a literal unicast IP, a
// parseable non-multicast gateway of the IP's family, a non-zero interface
// index, (with `require_identity`) a physical GUID and LUID, a GUID of at
// most 256 bytes, no pin twice. An empty list passes.
Error ValidatePinsMode(const std::vector<RoutePin>& pins, bool require_identity);
inline Error ValidatePinsStrict(const std::vector<RoutePin>& pins) {
  return ValidatePinsMode(pins, true);
}
inline Error ValidatePins(const std::vector<RoutePin>& pins) {
  return ValidatePinsMode(pins, false);
}

// The attempt's pins, in the order of their first appearance: all-empty
// routes skipped, one route repeated merged, one endpoint by two paths
// refused; at least one pin.
Result<std::vector<RoutePin>> NormalizePrepareRequest(const std::vector<PhysicalRoute>& routes);

// Exactly 32 hexadecimal digits, either case.
bool ValidAttemptID(std::string_view id);

// A TUN identity to look the profile up by, an SSID of 1 to 32 bytes and a
// passphrase of 8 to 63 bytes (bytes, not characters; nothing trimmed).
Error ValidateStartWithTUNRequest(const StartRequest& request);

// After the profile wait: a generation, a valid attempt identifier, the
// TUN, profile and Wi-Fi identities, and strictly valid pins.
Error ValidateResolvedRequest(const Request& request);

}  // namespace vx::modernhotspot
