/*
 * Answers the adapter getters from facts copied in when the object was made, so later changes to
 * the network model do not show. The getters clear the result before beginning a runtime call,
 * which may refuse, so a failed call leaves zero behind.
 */
#include "win/sim/winrt/network_adapter.h"

#include "win/sim/core/guid_text.h"

namespace vx::win::sim {

HRESULT NetworkAdapterObject::get_OutboundMaxBitsPerSecond(UINT64* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  RuntimeCall call = BeginRuntimeCall(this, "NetworkAdapter.OutboundMaxBitsPerSecond");
  if (call.hr != S_OK) return call.hr;
  *value = facts_.link_speed;
  return S_OK;
}

HRESULT NetworkAdapterObject::get_InboundMaxBitsPerSecond(UINT64* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  RuntimeCall call = BeginRuntimeCall(this, "NetworkAdapter.InboundMaxBitsPerSecond");
  if (call.hr != S_OK) return call.hr;
  *value = facts_.link_speed;
  return S_OK;
}

HRESULT NetworkAdapterObject::get_IanaInterfaceType(UINT32* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  RuntimeCall call = BeginRuntimeCall(this, "NetworkAdapter.IanaInterfaceType");
  if (call.hr != S_OK) return call.hr;
  *value = facts_.if_type;
  return S_OK;
}

HRESULT NetworkAdapterObject::get_NetworkAdapterId(GUID* value) {
  if (value == nullptr) return E_POINTER;
  *value = GUID{};
  // The one getter here that names its adapter to the runtime call.
  RuntimeCall call =
      BeginRuntimeCall(this, "NetworkAdapter.NetworkAdapterId", GuidText(facts_.guid));
  if (call.hr != S_OK) return call.hr;
  *value = facts_.guid;
  return S_OK;
}

const NetworkAdapterFacts* FactsOf(INetworkAdapter* adapter) {
  // A null pointer or another implementation's object comes out of the cast as null; an object of
  // ours must also still be alive.
  auto* object = dynamic_cast<NetworkAdapterObject*>(adapter);
  if (object == nullptr || !object->Alive("a runtime call taking it")) return nullptr;
  return &object->facts();
}

}  // namespace vx::win::sim
