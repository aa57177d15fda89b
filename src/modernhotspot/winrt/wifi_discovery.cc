/*
 * Picks a Wi-Fi adapter in stages, each started only if the one before it succeeded: activate the
 * statics, request access, list the adapters, walk the list. Both asynchronous calls are checked
 * for a failed HRESULT and for a null operation before the wait, which is given
 * timing.cancel_grace. One result is filled along the way, and an early return leaves the fields
 * not yet reached at their defaults.
 */
#include "modernhotspot/winrt/wifi_discovery.h"

#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/async_wait.h"
#include "modernhotspot/winrt/vector_view.h"

namespace vx::modernhotspot::winrt {
namespace {

constexpr char kAccessLabel[] = "WiFiAdapter.RequestAccessAsync";
constexpr char kFindLabel[] = "WiFiAdapter.FindAllAdaptersAsync";

}  // namespace

ExactWiFiAdapter FindExactWiFiAdapter(const Context& ctx, const Timing& timing,
                                      const std::optional<win::GUID>& wanted,
                                      ActivationRetryStats* stats) {
  ExactWiFiAdapter out;
  auto statics = ActivationFactory<win::IWiFiAdapterStatics>(
      ctx, win::RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, win::IID_IWiFiAdapterStatics, stats);
  if (!statics.ok()) {
    out.err = statics.error();
    return out;
  }
  {
    Ref<win::IAsyncOperation<win::WiFiAccessStatus>> request;
    if (Error err = ErrorForHR(kAccessLabel, (*statics)->RequestAccessAsync(request.out()))) {
      out.err = err;
      return out;
    }
    if (!request) {
      out.err = MakeError("abi_null", "WiFiAdapter.RequestAccessAsync 返回空操作");
      return out;
    }
    Result<std::int32_t> access =
        GetAsyncInt32(ctx, request.get(), kAccessLabel, timing.cancel_grace);
    if (!access.ok()) {
      out.err = access.error();
      return out;
    }
    out.access = *access;
  }
  // The verdict is stored before this test, so a refusal comes back with its access value, an
  // empty err and match_count 0.
  if (out.access != win::WiFiAccessStatus_Allowed) return out;

  Ref<win::IVectorView<win::IWiFiAdapter*>> adapters;
  {
    Ref<win::IAsyncOperation<win::IVectorView<win::IWiFiAdapter*>*>> find;
    if (Error err = ErrorForHR(kFindLabel, (*statics)->FindAllAdaptersAsync(find.out()))) {
      out.err = err;
      return out;
    }
    if (!find) {
      out.err = MakeError("abi_null", "WiFiAdapter.FindAllAdaptersAsync 返回空操作");
      return out;
    }
    auto list = GetAsyncObject(ctx, find.get(), kFindLabel, timing.cancel_grace);
    if (!list.ok()) {
      out.err = list.error();
      return out;
    }
    adapters = std::move(*list);
  }
  // Any failure inside the walk drops what was chosen so far.
  auto failed = [&](Error err) {
    out.chosen.Release();
    out.match_count = 0;
    out.err = err;
    // `out` is captured by reference, so a plain return would try to copy it, and its adapter
    // references can only be moved.
    return std::move(out);
  };
  Result<std::uint32_t> size = VectorSize(adapters.get(), "WiFiAdapters");
  if (!size.ok()) return failed(size.error());
  for (std::uint32_t i = 0; i < *size; ++i) {
    Result<Ref<win::IWiFiAdapter>> adapter = VectorGetAt(adapters.get(), i, "WiFiAdapters");
    if (!adapter.ok()) return failed(adapter.error());
    Ref<win::INetworkAdapter> network;
    if (Error err = ErrorForHR("WiFiAdapter.NetworkAdapter",
                               (*adapter)->get_NetworkAdapter(network.out()))) {
      return failed(err);
    }
    // Unlike a null list element, which VectorGetAt turns into an error, a missing network adapter
    // just leaves this entry uncounted.
    if (!network) continue;
    win::GUID id;
    if (Error err = ErrorForHR("WiFiAdapter.NetworkAdapter.NetworkAdapterId",
                               network->get_NetworkAdapterId(&id))) {
      return failed(err);
    }
    if (wanted && !(id == *wanted)) continue;
    // Later matches only raise the count: with no wanted GUID and three adapters, the second
    // without a network adapter, match_count ends at 2 and `chosen` comes from index 0.
    if (out.match_count == 0) {
      out.chosen.guid = id;
      out.chosen.adapter = std::move(*adapter);
      out.chosen.network = std::move(network);
    }
    ++out.match_count;
  }
  return out;
}

}  // namespace vx::modernhotspot::winrt
