// A failure recorded in the result part of an operation trace: where it
// happened and which family of native failure it is.
#pragma once

#include "base/error.h"
#include "modernhotspot/enums.h"
#include "modernhotspot/operation_trace.h"
#include "win/types.h"

namespace vx::modernhotspot::winrt {

// The family of a failing HRESULT: four exact values, then by facility
// (RPC, Win32), else "winrt".
NativeFailureFamily NormalizeHRESULTFamily(win::HRESULT hr);

// Fills the defaults still empty, sets the layer, then the family: a
// deadline first ("timeout"), a cancellation next ("cancelled"), then an
// ABIError in the chain (its native code and family); otherwise "unknown".
// Nothing happens without a result record.
void ApplyNativeFailure(WinRTOperationResult* result, const Error& err,
                        const OperationFailureLayer& layer);

}  // namespace vx::modernhotspot::winrt
