/*
 * Asks the Network List Manager for its connections and finds the category of the network behind
 * one adapter. The adapter GUID is normalised first, then COM is entered, the manager is created
 * and its connections are walked one at a time. The category is read for matching connections
 * alone, and the walk runs to the end so that a second match is noticed.
 */
#include "winnet/gateway/gateway_network_profile.h"

#include "win/netlistmgr.h"
#include "winnet/com/automation.h"
#include "winnet/com/com_apartment.h"
#include "winnet/com/com_ref.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

Error CallFailed(std::string_view what, win::HRESULT hr) { return Wrap(ComCallError(hr), what); }

Result<std::string> CategoryName(win::NLM_NETWORK_CATEGORY category) {
  switch (category) {
    case win::NLM_NETWORK_CATEGORY_PUBLIC:
      return std::string("public");
    case win::NLM_NETWORK_CATEGORY_PRIVATE:
      return std::string("private");
    case win::NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED:
      return std::string("domain");
  }
  // The value comes from a COM call and may lie outside the enumerators above.
  return MakeError("unknown network category");
}

// The category of one connection's network; the network is released
// right after.
Result<std::string> ConnectionCategory(win::INetworkConnection* connection) {
  ComRef<win::INetwork> network;
  win::HRESULT hr = connection->GetNetwork(network.put());
  if (win::FAILED(hr) || !network) {
    // A call can report success and still leave the pointer null. E_POINTER then stands in,
    // because the success code would not describe a failure.
    return CallFailed("read adapter network", win::FAILED(hr) ? hr : win::E_POINTER);
  }
  win::NLM_NETWORK_CATEGORY category{};
  hr = network->GetCategory(&category);
  network.reset();
  if (win::FAILED(hr)) return CallFailed("read network category", hr);
  return CategoryName(category);
}

}  // namespace

Result<std::string> GatewayNetworkProfileContext(const Context& ctx,
                                                 std::string_view adapter_guid) {
  if (Error err = ctx.Err()) return err;
  // Brought to one text form here because the match below is a plain string comparison.
  std::string wanted = NormalizeNetworkGUID(adapter_guid);
  if (wanted.empty()) return MakeError("empty adapter GUID");
  // Declared before the COM references so that it is destroyed after them: interfaces must be
  // released before the thread leaves COM.
  auto apartment = ComApartment::Enter("CoInitializeEx NetworkListManager");
  if (!apartment.ok()) return apartment.error();

  ComRef<win::INetworkListManager> manager;
  win::HRESULT hr =
      win::CoCreateInstance(win::CLSID_NetworkListManager, nullptr, win::CLSCTX_SERVER,
                            win::IID_INetworkListManager, reinterpret_cast<void**>(manager.put()));
  if (win::FAILED(hr) || !manager) {
    return CallFailed("create NetworkListManager", win::FAILED(hr) ? hr : win::E_POINTER);
  }
  ComRef<win::IEnumNetworkConnections> connections;
  hr = manager->GetNetworkConnections(connections.put());
  if (win::FAILED(hr) || !connections) {
    return CallFailed("enumerate network connections", win::FAILED(hr) ? hr : win::E_POINTER);
  }
  int matches = 0;
  std::string name;
  for (;;) {
    // Declared inside the loop so each connection is released before the next is fetched, and
    // put() starts from an empty reference.
    ComRef<win::INetworkConnection> connection;
    win::ULONG fetched = 0;
    hr = connections->Next(1, connection.put(), &fetched);
    if (win::FAILED(hr)) return CallFailed("enumerate network connections", hr);
    // The end of the list is not a failed HRESULT, so it is recognised by nothing having been
    // fetched.
    if (fetched == 0 || !connection) break;
    if (Error err = ctx.Err()) return err;
    win::GUID adapter{};
    hr = connection->GetAdapterId(&adapter);
    if (win::FAILED(hr)) return CallFailed("read network adapter identity", hr);
    if (NetworkGUIDText(adapter) != wanted) continue;
    auto category = ConnectionCategory(connection.get());
    if (!category.ok()) return category.error();
    // Two matches are refused even when their categories agree; `name` holds the last one read and
    // is used when the count is exactly one.
    ++matches;
    name = *category;
  }
  if (matches > 1) return MakeError("multiple network profiles found for adapter");
  if (matches == 0) return MakeError("network profile not found for adapter");
  return name;
}

}  // namespace vx::winnet
