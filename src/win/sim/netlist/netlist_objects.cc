// The Network List Manager object, its connection enumerator, connections
// and networks. The enumerator holds the connections as they were when it
// was made; a network answers the category it had then.
#include <memory>
#include <vector>

#include "win/errors.h"
#include "win/netlistmgr.h"
#include "win/sim/com/com_classes.h"
#include "win/sim/com/com_object.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/netlist/netlist_state.h"

namespace vx::win::sim {

// These specialisations tie each interface to its IID. They stand outside the unnamed namespace
// because a template must be specialised in a namespace that encloses it, and before the classes
// below that are built on these interfaces.
template <>
struct InterfaceId<INetworkListManager> {
  static constexpr const IID& value = IID_INetworkListManager;
};
template <>
struct InterfaceId<IEnumNetworkConnections> {
  static constexpr const IID& value = IID_IEnumNetworkConnections;
};
template <>
struct InterfaceId<INetworkConnection> {
  static constexpr const IID& value = IID_INetworkConnection;
};
template <>
struct InterfaceId<INetwork> {
  static constexpr const IID& value = IID_INetwork;
};

namespace {

// Announces a call so that a fault set for this method and argument can answer it. The session
// ends on return, before the caller opens one to read the machine.
HRESULT Called(std::string_view method, std::string_view argument = {}) {
  Session call = BeginCall(method, argument);
  return call.error() ? static_cast<HRESULT>(call.error()) : S_OK;
}

// Answers from its own copy of the facts and does not go back to the machine, so a category
// changed later shows in networks reached through a new enumerator.
class NetworkObject final : public ComObject<INetwork> {
 public:
  explicit NetworkObject(NetworkConnectionFacts facts) : facts_(facts) {}
  std::string ObjectName() const override { return "INetwork"; }
  HRESULT GetCategory(NLM_NETWORK_CATEGORY* category) override {
    if (category == nullptr) return E_POINTER;
    // The adapter's GUID is the argument, so a fault can be aimed at the network of one adapter.
    if (HRESULT hr = Called("INetwork::GetCategory", GuidText(facts_.adapter)); FAILED(hr)) {
      return hr;
    }
    *category = static_cast<NLM_NETWORK_CATEGORY>(facts_.category);
    return S_OK;
  }

 private:
  NetworkConnectionFacts facts_;
};

// Stands for one adapter's connection. It holds a copy of the facts, so it needs neither the
// enumerator nor the manager to stay alive.
class ConnectionObject final : public ComObject<INetworkConnection> {
 public:
  explicit ConnectionObject(NetworkConnectionFacts facts) : facts_(facts) {}
  std::string ObjectName() const override { return "INetworkConnection"; }
  HRESULT GetAdapterId(GUID* adapter) override {
    if (adapter == nullptr) return E_POINTER;
    if (HRESULT hr = Called("INetworkConnection::GetAdapterId", GuidText(facts_.adapter));
        FAILED(hr)) {
      return hr;
    }
    *adapter = facts_.adapter;
    return S_OK;
  }
  // Makes a new network object on each call, so two calls give different pointers with the same
  // facts. The out pointer is nulled first and stays null when a fault answers.
  HRESULT GetNetwork(INetwork** network) override {
    if (network == nullptr) return E_POINTER;
    *network = nullptr;
    if (HRESULT hr = Called("INetworkConnection::GetNetwork", GuidText(facts_.adapter));
        FAILED(hr)) {
      return hr;
    }
    *network = new NetworkObject(facts_);
    return S_OK;
  }

 private:
  NetworkConnectionFacts facts_;
};

// Owns the list of connections, while next_ marks how far it has been handed out. There is no way
// back: to start again, a caller asks the manager for a new enumerator.
class ConnectionEnum final : public ComObject<IEnumNetworkConnections> {
 public:
  explicit ConnectionEnum(std::vector<NetworkConnectionFacts> connections)
      : connections_(std::move(connections)) {}
  std::string ObjectName() const override { return "IEnumNetworkConnections"; }
  // Fills up to count slots and returns S_OK just when all were filled. With one connection left
  // and a count of 4, it gives 1 and S_FALSE; the other three slots are not written.
  HRESULT Next(ULONG count, INetworkConnection** out, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (out == nullptr) return E_POINTER;
    if (HRESULT hr = Called("IEnumNetworkConnections::Next"); FAILED(hr)) return hr;
    ULONG n = 0;
    for (; n < count && next_ < connections_.size(); ++n) {
      out[n] = new ConnectionObject(connections_[next_++]);
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

 private:
  std::vector<NetworkConnectionFacts> connections_;
  std::size_t next_ = 0;
};

class NetworkListManagerObject final : public ComObject<INetworkListManager> {
 public:
  std::string ObjectName() const override { return "NetworkListManager"; }
  // Joins the network model with the network list's own state, both read in one session, into the
  // list the enumerator keeps. Any failure leaves *out null. A machine without connections is no
  // error and gives an enumerator whose first Next fetches 0.
  HRESULT GetNetworkConnections(IEnumNetworkConnections** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = Called("INetworkListManager::GetNetworkConnections"); FAILED(hr)) return hr;
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    NetworkState network;
    if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
    NetListState state;
    if (DWORD err = StateFileStatus(LoadNetList(s.machine(), &state))) {
      return HRESULT_FROM_WIN32(err);
    }
    *out = new ConnectionEnum(NetworkConnectionsNow(network, state));
    return S_OK;
  }
};

}  // namespace

// The manager keeps no state, so separate objects give the same answers while the machine is
// unchanged.
IUnknown* NewNetworkListManager() { return (new NetworkListManagerObject)->Unknown(); }

}  // namespace vx::win::sim
