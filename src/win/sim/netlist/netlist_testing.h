// The Network List Manager for tests, on the machine VX_SIM_MACHINE names.
// Faults (testing.h) match "INetworkListManager::GetNetworkConnections" and
// "IEnumNetworkConnections::Next" by no argument, and
// "INetworkConnection::GetAdapterId", "INetworkConnection::GetNetwork" and
// "INetwork::GetCategory" by the adapter's GUID (lower case, no braces);
// CoCreateInstance of the class has no ProgID and matches by no argument.
#pragma once

#include <string_view>

#include "win/types.h"

namespace vx::win::sim {

// The category of the network the adapter's connections join: 0 public,
// 1 private, 2 domain, or any other number Windows might answer.
DWORD SetNetworkCategory(std::string_view adapter_guid, int category);
// How many connections the adapter has while it is up (0: none).
DWORD SetNetworkConnectionCount(std::string_view adapter_guid, int count);

}  // namespace vx::win::sim
