// Whether TCP/IPv6 ("ms_tcpip6") is bound to one adapter, read and set
// through the network configuration objects (INetCfg), on the calling
// thread's own apartment. Every INetCfg failure reads "<operation>
// hr=0x%08x".
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "win/netcfgx.h"

namespace vx::winnet {

inline constexpr std::string_view kNetCfgLockClient = "vx-helper bypass router";

struct IPv6BindingState {
  bool found = false;  // the adapter and a bindable TCP/IPv6 component were found
  bool bound = false;
};

Result<IPv6BindingState> ReadIPv6BindingStateNative(const Context& ctx,
                                                    std::string_view adapter_guid);

// Makes the binding match `enabled` under the write lock, applying only a
// change.
Error SetIPv6BindingEnabledNative(const Context& ctx, std::string_view adapter_guid, bool enabled);

// The adapter's bindings and the TCP/IPv6 component, handed to `fn`;
// "ms_tcpip6 binding path is absent" when TCP/IPv6 cannot bind to it.
using IPv6BindingsFn =
    std::function<Error(win::INetCfgComponentBindings* adapter, win::INetCfgComponent* tcpip6)>;
Error WithIPv6NetCfgBindingsNative(const Context& ctx, win::INetCfg* netcfg,
                                   const win::GUID& adapter_guid, const IPv6BindingsFn& fn);

// The adapter component with the GUID, for the caller to release;
// "hotspot INetCfg adapter component not found" after the whole list.
Result<win::INetCfgComponent*> FindNetCfgAdapterByGUID(const Context& ctx, win::INetCfg* netcfg,
                                                       const win::GUID& guid);

// 15 000 ms without a deadline; else the time left (rounded up, at most
// 15 s), and 1 ms when none is left.
win::DWORD NetCfgWriteLockTimeout(const Context& ctx);

Error ComHRESULTError(std::string_view operation, win::HRESULT hr);

}  // namespace vx::winnet
