/*
 * Sorts a start error by its phase first and its code second, so a listed code from another phase
 * does not count.
 */
#include "wifi/modern/inspection_failure.h"

#include <array>

#include "modernhotspot/op_error.h"

namespace vx::wifi {

bool IsModernInspectionFailure(const Error& err) {
  static constexpr std::array kCodes = {
      modernhotspot::kCodeProfileAmbiguous,     modernhotspot::kCodeProfileNotFound,
      modernhotspot::kCodeCapabilityDisabled,   modernhotspot::kCodeCapabilityUnavailable,
      modernhotspot::kCodeWiFiAdapterAmbiguous, modernhotspot::kCodeWiFiAdapterNotFound};
  const modernhotspot::OpError* op = modernhotspot::FirstOpError(err);
  // An error without a modern record gives false; later records in the chain are not tried.
  if (!op || op->phase != modernhotspot::kPhaseInspect) return false;
  for (const auto& code : kCodes) {
    if (op->code == code) return true;
  }
  return false;
}

}  // namespace vx::wifi
