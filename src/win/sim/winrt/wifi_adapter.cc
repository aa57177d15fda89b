// WiFiAdapter: the access verdict and the network model's Wi-Fi adapters.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "win/iphlpapi.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/network_state.h"
#include "win/sim/winrt/async_operation.h"
#include "win/sim/winrt/factories.h"
#include "win/sim/winrt/network_adapter.h"
#include "win/sim/winrt/vector_view.h"
#include "win/sim/winrt/winrt_state.h"

namespace vx::win::sim {
namespace {

// Values copied out of the state when the list is made, so a WiFiAdapterObject answers from them
// and does not read the machine's state again.
struct WiFiAdapterFacts {
  GUID guid;
  // Absent: listed without a network adapter.
  std::optional<NetworkAdapterFacts> network;
};

class WiFiAdapterObject final : public Object<WiFiAdapterObject, IWiFiAdapter> {
 public:
  explicit WiFiAdapterObject(WiFiAdapterFacts facts)
      : Object("Windows.Devices.WiFi.WiFiAdapter"), facts_(std::move(facts)) {}

  HRESULT get_NetworkAdapter(INetworkAdapter** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    // The GUID text goes along as the call's argument, so a fault can pick out one adapter.
    RuntimeCall call = BeginRuntimeCall(this, "WiFiAdapter.NetworkAdapter", GuidText(facts_.guid));
    if (call.hr != S_OK) return call.hr;
    // An adapter without network facts still answers S_OK and leaves the null set above, so
    // callers must test the pointer as well as the HRESULT.
    if (facts_.network) *value = HandOut<NetworkAdapterObject, INetworkAdapter>(*facts_.network);
    return S_OK;
  }

 private:
  WiFiAdapterFacts facts_;
};

using AdapterList = IVectorView<IWiFiAdapter*>;

// The physical Wi-Fi adapters, in the order the adapter list has them.
HRESULT ListWiFiAdapters(const Machine& m, AdapterList** out) {
  NetworkState net;
  WinrtState winrt;
  // Both states are needed: the network gives the adapters, the runtime's state says which of them
  // lack a network adapter. If either cannot be read, the list fails and `out` is left as it was.
  if (ReadNetwork(m, &net) != 0 || StateFileStatus(LoadWinrt(m, &winrt)) != 0) return E_FAIL;
  std::vector<WiFiAdapterFacts> found;
  for (const AdapterState& a : net.adapters) {
    if (a.if_type != IF_TYPE_IEEE80211 || a.hidden || !a.hardware) continue;
    WiFiAdapterFacts facts{a.guid, NetworkAdapterFacts::Of(a)};
    const auto& bare = winrt.wifi_without_network_adapter;
    // This compares text, so the stored entries must have the form GuidText gives. A match stays
    // in the list and loses only its network facts.
    if (std::find(bare.begin(), bare.end(), GuidText(a.guid)) != bare.end()) {
      facts.network.reset();
    }
    found.push_back(facts);
  }
  *out = HandOut<VectorView<WiFiAdapterFacts, IWiFiAdapter*>, AdapterList>(
      "WiFiAdapters", std::move(found), [](const WiFiAdapterFacts& f) -> IWiFiAdapter* {
        // Runs at each GetAt. The new object keeps its own copy of the facts, so it does not
        // depend on the list living on.
        return HandOut<WiFiAdapterObject, IWiFiAdapter>(f);
      });
  return S_OK;
}

class WiFiAdapterStatics final : public Object<WiFiAdapterStatics, IWiFiAdapterStatics> {
 public:
  WiFiAdapterStatics() : Object(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter) {}

  void* Find(const IID& iid) {
    return iid == IID_IWiFiAdapterStatics ? static_cast<IWiFiAdapterStatics*>(this) : nullptr;
  }

  HRESULT FindAllAdaptersAsync(IAsyncOperation<AdapterList*>** operation) override {
    static constexpr char kLabel[] = "WiFiAdapter.FindAllAdaptersAsync";
    if (operation == nullptr) return E_POINTER;
    *operation = nullptr;
    RuntimeCall call = BeginRuntimeCall(this, kLabel);
    if (call.hr != S_OK) return call.hr;
    // Only the plan is fetched here. ListWiFiAdapters is handed over as a function, so a state it
    // cannot read does not fail this call.
    auto source = std::make_shared<LocalAsyncSource>(NextAsyncPlan(call.session.machine(), kLabel));
    *operation = HandOut<AsyncOperation<AdapterList*>, IAsyncOperation<AdapterList*>>(
        kLabel, std::move(source), &ListWiFiAdapters);
    return S_OK;
  }

  HRESULT GetDeviceSelector(HSTRING*) override { return E_NOTIMPL; }
  HRESULT FromIdAsync(HSTRING, IInspectable**) override { return E_NOTIMPL; }

  HRESULT RequestAccessAsync(IAsyncOperation<WiFiAccessStatus>** operation) override {
    static constexpr char kLabel[] = "WiFiAdapter.RequestAccessAsync";
    if (operation == nullptr) return E_POINTER;
    *operation = nullptr;
    RuntimeCall call = BeginRuntimeCall(this, kLabel);
    if (call.hr != S_OK) return call.hr;
    WinrtState winrt;
    if (StateFileStatus(LoadWinrt(call.session.machine(), &winrt)) != 0) return E_FAIL;
    // The verdict is fixed when the call is made and captured by value; a later SetWiFiAccess does
    // not alter an operation already handed out.
    WiFiAccessStatus verdict = winrt.wifi_access;
    auto source = std::make_shared<LocalAsyncSource>(NextAsyncPlan(call.session.machine(), kLabel));
    *operation = HandOut<AsyncOperation<WiFiAccessStatus>, IAsyncOperation<WiFiAccessStatus>>(
        kLabel, std::move(source), [verdict](const Machine&, WiFiAccessStatus* out) {
          *out = verdict;
          return S_OK;
        });
    return S_OK;
  }
};

}  // namespace

HRESULT WiFiAdapterFactory(const IID& iid, void** out) {
  auto* statics = HandOut<WiFiAdapterStatics, IWiFiAdapterStatics>();
  // On success QueryInterface adds the caller's reference, so the Release below leaves the
  // caller's alone. For an interface the object lacks, that Release drops the last one.
  HRESULT hr = statics->QueryInterface(iid, out);
  statics->Release();
  return hr;
}

}  // namespace vx::win::sim
