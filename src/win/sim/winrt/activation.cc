/*
 * Serves the two activation entry points from a fixed table of runtime classes. Both clear the out
 * pointer and call BeginActivation, which opens the runtime call, finds the class by name and
 * checks that the machine's state has it registered. The session comes back inside the Activation,
 * so it stays open while the class's own function builds the object, and its machine is what an
 * activate function receives.
 */
#include <array>

#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/winrt/factories.h"
#include "win/sim/winrt/runtime_object.h"
#include "win/sim/winrt/winrt_state.h"
#include "win/winrt.h"

namespace vx::win::sim {

const RuntimeClassEntry* FindRuntimeClass(std::string_view name) {
  // Static, so the returned pointer into it stays valid after the call. A null function marks the
  // kind of activation a class does not offer.
  static constexpr std::array<RuntimeClassEntry, 4> kClasses = {{
      {RuntimeClass_Windows_Networking_Connectivity_NetworkInformation, &NetworkInformationFactory,
       nullptr},
      {RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, &WiFiAdapterFactory, nullptr},
      {RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringManager,
       &TetheringManagerFactory, nullptr},
      {RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringAccessPointConfiguration,
       nullptr, &ActivateAccessPointConfiguration},
  }};
  for (const RuntimeClassEntry& c : kClasses) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {

// The class a call names, once the caller may activate it: the frame of
// both activation calls.
struct Activation {
  HRESULT hr = S_OK;
  Session session;
  const RuntimeClassEntry* entry = nullptr;
};

Activation BeginActivation(std::string_view function, HSTRING class_id) {
  std::string name = HStringText(class_id);
  RuntimeCall call = BeginRuntimeCall(nullptr, function, name);
  if (call.hr != S_OK) return {call.hr, std::move(call.session), nullptr};
  const RuntimeClassEntry* entry = FindRuntimeClass(name);
  WinrtState state;
  // The state is loaded just for a class in the table: an unknown name gives REGDB_E_CLASSNOTREG
  // even when the state cannot be read, while a known one then gives E_FAIL.
  if (entry != nullptr && StateFileStatus(LoadWinrt(call.session.machine(), &state)) != 0) {
    return {E_FAIL, std::move(call.session), nullptr};
  }
  if (entry == nullptr || !state.ClassRegistered(name)) {
    return {REGDB_E_CLASSNOTREG, std::move(call.session), nullptr};
  }
  return {S_OK, std::move(call.session), entry};
}

}  // namespace
}  // namespace vx::win::sim

namespace vx::win {

HRESULT RoGetActivationFactory(HSTRING activatable_class_id, const IID& iid, void** factory) {
  if (factory == nullptr) return E_POINTER;
  *factory = nullptr;
  sim::Activation a = sim::BeginActivation("RoGetActivationFactory", activatable_class_id);
  if (a.hr != S_OK) return a.hr;
  // The configuration's factory (its IActivationFactory) is not served.
  if (a.entry->factory == nullptr) return E_NOINTERFACE;
  return a.entry->factory(iid, factory);
}

HRESULT RoActivateInstance(HSTRING activatable_class_id, IInspectable** instance) {
  if (instance == nullptr) return E_POINTER;
  *instance = nullptr;
  sim::Activation a = sim::BeginActivation("RoActivateInstance", activatable_class_id);
  if (a.hr != S_OK) return a.hr;
  // A class with statics alone, such as WiFiAdapter, gets this far with S_OK and a null activate.
  if (a.entry->activate == nullptr) return E_NOTIMPL;
  return a.entry->activate(a.session.machine(), instance);
}

}  // namespace vx::win
