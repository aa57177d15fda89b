// The native records in the backend's words.
#pragma once

#include "modernhotspot/records.h"
#include "modernhotspot/winrt/native_inspection.h"
#include "modernhotspot/winrt/tethering_manager.h"

namespace vx::modernhotspot::winrt {

// With its nine diagnostics, in their fixed order.
Inspection MapInspection(const NativeInspection& native);
Snapshot MapSnapshot(const NativeSnapshot& native);

}  // namespace vx::modernhotspot::winrt
