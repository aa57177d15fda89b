// The network configuration objects for tests, on the machine VX_SIM_MACHINE
// names. Faults (testing.h) match "INetCfg::<method>",
// "INetCfgLock::<method>", "IEnumNetCfgComponent::Next",
// "INetCfgComponent::GetInstanceGuid" and "INetCfgComponentBindings::<method>"
// by no argument, except the bindings' calls, which match the adapter's
// GUID (lower case, no braces); CoCreateInstance of the class has no ProgID
// and matches by no argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::win::sim {

// Another program holding the write lock, until ReleaseNetCfgWriteLock.
DWORD HoldNetCfgWriteLock(std::string_view holder);
DWORD ReleaseNetCfgWriteLock();
// Who holds it now, if anyone.
std::optional<std::string> NetCfgWriteLockHolder();

// TCP/IPv6 has no binding path to the adapter.
DWORD SetIPv6Unbindable(std::string_view adapter_guid);
// TCP/IPv6 not installed at all.
DWORD RemoveTcpip6Component();

// Whether TCP/IPv6 is bound to the adapter now, as the network model says.
std::optional<bool> IPv6BoundTo(std::string_view adapter_guid);
DWORD SetIPv6BoundTo(std::string_view adapter_guid, bool bound);

// Apply calls that changed a binding.
int NetCfgApplies();

}  // namespace vx::win::sim
