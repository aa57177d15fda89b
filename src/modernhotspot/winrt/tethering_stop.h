// The hotspot's status, its stop with the proof that it is off, and its
// clients; each from a fresh inspection, on an apartment thread. When the
// TUN's profile is gone (the TUN was removed), the hotspot cannot be
// reached through it: the proof is then that no connection profile of the
// machine has tethering on over the adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "modernhotspot/winrt/mta_runner.h"
#include "modernhotspot/winrt/native_request.h"
#include "modernhotspot/winrt/tethering_manager.h"
#include "modernhotspot/winrt/timing.h"
#include "modernhotspot/winrt/wifi_discovery.h"

namespace vx::modernhotspot::winrt {

struct NativeStopResult {
  NativeOperation operation;
  NativeSnapshot snapshot;
};

struct NativeClient {
  std::string mac;
};

MtaResult<NativeSnapshot> StatusNative(const Context& ctx, const Timing& timing,
                                       const NativeRequest& request);
MtaResult<NativeStopResult> StopNative(const Context& ctx, const Timing& timing,
                                       const NativeRequest& request);
MtaResult<std::vector<NativeClient>> ClientsNative(const Context& ctx, const Timing& timing,
                                                   const NativeRequest& request);

// Every candidate profile's manager reports off (refusals say that the
// journal is kept); never turns anything off.
Result<NativeSnapshot> ProveProfileAbsentTetheringOff(const Context& ctx,
                                                      const NativeRequest& request,
                                                      const NativeWiFiAdapter& adapter);
// Polls the state until it is `wanted`; the context bounds it.
Error WaitManagerState(const Context& ctx, const Timing& timing, Manager* manager,
                       std::int32_t wanted);

}  // namespace vx::modernhotspot::winrt
