/*
 * Sorts a native failure into a family and writes it into a trace's result record. Context errors
 * are looked for first, and only without one does the HRESULT of an ABIError in the chain decide
 * the family.
 */
#include "modernhotspot/winrt/native_failure.h"

#include <cstdint>

#include "base/context.h"
#include "modernhotspot/winrt/abi_error.h"

namespace vx::modernhotspot::winrt {

NativeFailureFamily NormalizeHRESULTFamily(win::HRESULT hr) {
  auto u = static_cast<std::uint32_t>(hr);
  // Exact codes go before the facility test because some would match it as well: 0x80070005 has
  // facility 7 and would otherwise come out as Win32.
  switch (u) {
    case 0x80004002:
      return kFamilyNoInterface;
    case 0x80010106:
      return kFamilyWrongApartment;
    case 0x80040154:
      return kFamilyClassNotRegistered;
    case 0x80070005:
      return kFamilyAccessDenied;
    default:
      break;
  }
  // The facility sits above the low 16 bits, and the mask drops the severity bit: 0x800706BA
  // shifts to 0x8007 and masks to 7, so Win32.
  switch ((u >> 16) & 0x1FFF) {
    case 1:
      return kFamilyRpc;
    case 7:
      return kFamilyWin32;
    default:
      return kFamilyWinRT;
  }
}

void ApplyNativeFailure(WinRTOperationResult* result, const Error& err,
                        const OperationFailureLayer& layer) {
  if (result == nullptr) return;
  // Only empty fields get defaults, so a status, error class or action recorded before the failure
  // survives.
  if (result->status.empty()) {
    result->status = kWinRTStatusStatusUnavailable;
    result->status_code = -1;
  }
  if (result->additional_error_class.empty()) result->additional_error_class = kErrorClassNone;
  if (result->action.empty()) result->action = kActionNone;
  result->failure_layer = layer;
  result->hresult_family = kFamilyUnknown;
  // Both context branches return early, so a timeout or cancellation leaves the native code fields
  // as they were, even if the chain also holds an ABIError.
  if (Is(err, DeadlineExceeded())) {
    result->hresult_family = kFamilyTimeout;
    result->timed_out = true;
    return;
  }
  if (Is(err, ContextCanceled())) {
    result->hresult_family = kFamilyCancelled;
    result->cancelled = true;
    return;
  }
  if (const ABIError* abi = FindABIError(err)) {
    result->native_code = abi->TelemetryNativeCode();
    result->native_code_present = true;
    result->hresult_family = NormalizeHRESULTFamily(abi->hresult);
  }
}

}  // namespace vx::modernhotspot::winrt
