// Which Wi-Fi adapter carries the hotspot: the Wi-Fi access verdict first,
// then the adapters Windows lists, counting those with a network adapter
// (and the wanted GUID, when one is given). Runs on an apartment thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/context.h"
#include "modernhotspot/winrt/activation.h"
#include "modernhotspot/winrt/com_ref.h"
#include "modernhotspot/winrt/timing.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

struct NativeWiFiAdapter {
  win::GUID guid;
  Ref<win::IWiFiAdapter> adapter;
  // The target adapter handed to the tethering manager.
  Ref<win::INetworkAdapter> network;

  // The network adapter first, then the Wi-Fi adapter; safe to repeat.
  void Release() {
    network.reset();
    adapter.reset();
  }
  ~NativeWiFiAdapter() { Release(); }
  NativeWiFiAdapter() = default;
  NativeWiFiAdapter(NativeWiFiAdapter&&) = default;
  NativeWiFiAdapter& operator=(NativeWiFiAdapter&&) = default;
};

struct ExactWiFiAdapter {
  int match_count = 0;
  // The Wi-Fi access status (0 until it was read).
  std::int32_t access = 0;
  // The first matching adapter, in the order Windows lists them.
  NativeWiFiAdapter chosen;
  Error err;
};
// Access other than allowed is no error: the count is then 0 and no
// adapter is listed.
ExactWiFiAdapter FindExactWiFiAdapter(const Context& ctx, const Timing& timing,
                                      const std::optional<win::GUID>& wanted,
                                      ActivationRetryStats* stats);

}  // namespace vx::modernhotspot::winrt
