// The steps sharing code is made of: one COM session with the sharing
// manager, a walk over every connection it lists, a connection's
// properties and sharing configuration. Every step is reported to an
// optional observer before it runs, and its failure is marked with that
// phase (the innermost mark wins).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "win/hnetcfg.h"
#include "winnet/com/com_ref.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {

inline constexpr std::string_view kHNetShareProgID = "HNetCfg.HNetShare";

// The manager, reached through its dual interface: late-bound properties
// through IDispatch, the calls that take a connection through its table.
using SharingManagerFn = std::function<Error(win::INetSharingManager*)>;
// One element of the connection collection.
using ConnectionFn = std::function<Error(win::IUnknown*)>;

// COM initialised on this thread, the manager made and queried, and
// "SharingInstalled" true ("SharingInstalled=false" otherwise); `fn`'s
// result comes back unchanged. Everything is released on every path.
Error WithHNetShareObserved(const PhaseSetter& observe, const SharingManagerFn& fn);

// Every element of "EnumEveryConnection" in order; the first failure ends
// the walk, marked "enum_connections" unless it carries a phase already.
Error EachConnectionObserved(const PhaseSetter& observe, win::INetSharingManager* manager,
                             const ConnectionFn& fn);

struct ConnectionProps {
  std::string name;
  std::string guid;
  std::string device_name;
};
// From the element itself when it answers INetConnectionProps, else from
// the manager for its INetConnection. A property that cannot be read stays
// empty.
Result<ConnectionProps> ConnProps(win::INetSharingManager* manager, win::IUnknown* element);

// The element's sharing configuration, for the caller to release.
Result<ComRef<win::INetSharingConfiguration>> SharingConfigPtr(win::INetSharingManager* manager,
                                                               win::IUnknown* element);
Result<bool> CfgSharingEnabled(win::INetSharingConfiguration* config);
Error CfgEnableSharing(win::INetSharingConfiguration* config, win::SHARINGCONNECTIONTYPE type);
Error CfgDisableSharing(win::INetSharingConfiguration* config);

// "hr=0x<hr>" as these messages print an HRESULT.
std::string HrText(win::HRESULT hr);

}  // namespace vx::winnet
