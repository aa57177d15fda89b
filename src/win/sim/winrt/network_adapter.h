// The network adapter object a connection profile or a Wi-Fi adapter
// hands out: a view of one adapter of the network model, as it was when
// the object was made.
#pragma once

#include "win/guid.h"
#include "win/sim/network/network_state.h"
#include "win/sim/winrt/runtime_object.h"
#include "win/winrt.h"

namespace vx::win::sim {

struct NetworkAdapterFacts {
  GUID guid;
  ULONG if_type = 0;
  ULONG64 link_speed = 0;

  static NetworkAdapterFacts Of(const AdapterState& adapter) {
    return {adapter.guid, adapter.if_type, adapter.link_speed};
  }
};

class NetworkAdapterObject final : public Object<NetworkAdapterObject, INetworkAdapter> {
 public:
  explicit NetworkAdapterObject(const NetworkAdapterFacts& facts)
      : Object("Windows.Networking.Connectivity.NetworkAdapter"), facts_(facts) {}

  const NetworkAdapterFacts& facts() const { return facts_; }

  HRESULT get_OutboundMaxBitsPerSecond(UINT64* value) override;
  HRESULT get_InboundMaxBitsPerSecond(UINT64* value) override;
  HRESULT get_IanaInterfaceType(UINT32* value) override;
  HRESULT get_NetworkItem(IInspectable**) override { return E_NOTIMPL; }
  HRESULT get_NetworkAdapterId(GUID* value) override;

 private:
  NetworkAdapterFacts facts_;
};

// The facts behind an adapter object the machine handed out; null for one
// it did not make.
const NetworkAdapterFacts* FactsOf(INetworkAdapter* adapter);

}  // namespace vx::win::sim
