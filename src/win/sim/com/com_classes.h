// The classes the simulated machine can make, by ProgID and CLSID.
#pragma once

#include <string_view>

#include "win/com.h"

namespace vx::win::sim {

struct ComClass {
  std::string_view progid;  // "" for a class without one
  CLSID clsid;
  // A new object, its one reference the caller's.
  IUnknown* (*make)();
};

IUnknown* NewFwPolicy2();
IUnknown* NewFwRule();
IUnknown* NewHNetShare();
IUnknown* NewNetCfg();
IUnknown* NewNetworkListManager();
IUnknown* NewWshShell();

}  // namespace vx::win::sim
