// The one pass every tethering request starts from: the process's package
// identity, the TUN's connection profile, the Wi-Fi adapter and whether
// Windows allows tethering of that profile. The inspection owns the
// profile and adapter references it found, so the operation that made it
// can create a tethering manager from them; it releases them (profile
// first, then the adapter) when it is released or destroyed, always on the
// apartment thread that made it.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "modernhotspot/enums.h"
#include "modernhotspot/winrt/activation.h"
#include "modernhotspot/winrt/native_request.h"
#include "modernhotspot/winrt/profile_discovery.h"
#include "modernhotspot/winrt/timing.h"
#include "modernhotspot/winrt/wifi_discovery.h"

namespace vx::modernhotspot::winrt {

struct NativeIdentity {
  bool packaged = false;
  std::string package_full_name;
  std::int32_t wifi_access = 0;
};

struct NativeInspection {
  NativeIdentity identity;
  // Filled only when exactly one profile matched.
  NativeProfile profile;
  int profile_match_count = 0;
  int profile_candidate_count = 0;
  ProfileSourceBits profile_source = 0;
  NativeWiFiAdapter wifi;
  int wifi_match_count = 0;
  std::int32_t capability = 0;
  bool capability_checked = false;
  ActivationRetryStats activation;

  void Release() {
    profile.ptr.reset();
    wifi.Release();
  }
  NativeInspection() = default;
  NativeInspection(NativeInspection&&) = default;
  NativeInspection& operator=(NativeInspection&&) = default;
  ~NativeInspection() { Release(); }
};

// The inspection's capability as records word it: "unavailable" without
// Wi-Fi access, "unknown" when not read, "disabled" unless 0, else
// "enabled".
Capability InspectionCapability(const NativeInspection& inspection);

// The profile's tethering capability.
Result<std::int32_t> TetheringCapabilityOf(const Context& ctx, win::IConnectionProfile* profile,
                                           ActivationRetryStats* stats);

// Counts other than 1, denied access and a disabled capability are no
// errors: each caller applies its own rule. On an error the inspection
// holds what was found before it.
Error InspectNative(const Context& ctx, const Timing& timing, const NativeRequest& request,
                    NativeInspection* inspection);

}  // namespace vx::modernhotspot::winrt
