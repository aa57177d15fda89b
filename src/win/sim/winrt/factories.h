// The runtime classes of the machine: their activation factories (the
// statics an IID names) and, for activatable classes, new instances. Each
// family file serves its own; activation finds them here by class name.
#pragma once

#include <string_view>

#include "win/sim/core/machine.h"
#include "win/winrt.h"

namespace vx::win::sim {

struct RuntimeClassEntry {
  std::string_view name;
  // The factory for `iid`: S_OK with a new reference, or E_NOINTERFACE.
  HRESULT (*factory)(const IID& iid, void** out) = nullptr;
  // A new instance; null for a class that is not activatable.
  HRESULT (*activate)(const Machine& m, IInspectable** out) = nullptr;
};

// Null for a class the machine does not have.
const RuntimeClassEntry* FindRuntimeClass(std::string_view name);

HRESULT WiFiAdapterFactory(const IID& iid, void** out);
HRESULT NetworkInformationFactory(const IID& iid, void** out);
HRESULT TetheringManagerFactory(const IID& iid, void** out);
HRESULT ActivateAccessPointConfiguration(const Machine& m, IInspectable** out);

}  // namespace vx::win::sim
