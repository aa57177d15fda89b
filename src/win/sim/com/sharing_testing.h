// Internet Connection Sharing for tests, on the machine VX_SIM_MACHINE
// names. The connections are the machine's adapters. Faults (testing.h)
// match CoCreateInstance by "HNetCfg.HNetShare", QueryInterface by the
// object ("HNetCfg.HNetShare", "HNetCfg.NetConnection", ...),
// IDispatch::Invoke by "HNetCfg.HNetShare.SharingInstalled",
// "HNetCfg.HNetShare.EnumEveryConnection", "HNetCfg.Connections._NewEnum",
// IEnumVARIANT::Next by "HNetCfg.Connections", and the typed calls
// ("INetSharingManager::get_INetSharingConfigurationForINetConnection",
// "INetSharingManager::get_NetConnectionProps",
// "INetSharingConfiguration::get_SharingEnabled",
// "INetSharingConfiguration::EnableSharing",
// "INetSharingConfiguration::DisableSharing", "INetConnectionProps::get")
// by the connection's GUID (lower case, no braces).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/hnetcfg.h"
#include "win/types.h"

namespace vx::win::sim {

struct SharedConnection {
  std::string guid;  // lower case, no braces
  SHARINGCONNECTIONTYPE type = ICSSHARINGTYPE_PUBLIC;
  friend bool operator==(const SharedConnection&, const SharedConnection&) = default;
};

// A sharing another program set up, without Windows' side effects.
DWORD ShareConnection(std::string_view guid, SHARINGCONNECTIONTYPE type);
std::vector<SharedConnection> SharedConnections();
// Whether sharing is installed at all (it is by default).
DWORD SetSharingInstalled(bool installed);
// Whether connection elements also answer INetConnectionProps.
DWORD SetConnectionsAnswerProps(bool answer);

}  // namespace vx::win::sim
