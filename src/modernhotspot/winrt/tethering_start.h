// Turning the Mobile Hotspot on for one attempt: the TUN's profile shared
// over the chosen Wi-Fi adapter on 2.4 GHz under the attempt's SSID and
// passphrase. A hotspot already on or changing state is never taken over;
// after the start, Windows must prove the requested SSID on the expected
// profile and adapter, and a start that fails that proof is stopped again.
// The trace tells what the machine looked like before and where a failure
// happened. Runs on an apartment thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "modernhotspot/operation_trace.h"
#include "modernhotspot/winrt/mta_runner.h"
#include "modernhotspot/winrt/native_request.h"
#include "modernhotspot/winrt/tethering_manager.h"
#include "modernhotspot/winrt/timing.h"

namespace vx::modernhotspot::winrt {

struct NativeStartResult {
  NativeOperation operation;
  NativeSnapshot snapshot;
  WinRTOperationTrace trace;
};

// What a trace says before anything was seen: unknowns, the 2.4 GHz band
// requested, no status obtained.
WinRTOperationTrace InitialStartTrace(std::uint64_t generation);

// The result is filled on every path, failures included.
MtaResult<NativeStartResult> StartNative(const Context& ctx, const Timing& timing,
                                         const NativeRequest& request);

// A fresh access point configuration (SSID, passphrase, 2.4 GHz) given to
// the manager, whose configuration must then read back 2.4 GHz.
Error ConfigureManager(const Context& ctx, const Timing& timing, Manager* manager,
                       std::string_view ssid, std::string_view passphrase);

// On, the requested SSID, the TUN's profile alone, the requested adapter,
// and one adapter.
Error VerifyStartSnapshot(const NativeSnapshot& snapshot, const NativeRequest& request);

// A stop under its own time-out, whatever the caller's context.
OperationResultRead StopManagerWithTimeout(Manager* manager, SteadyDuration timeout,
                                           const Timing& timing);

}  // namespace vx::modernhotspot::winrt
