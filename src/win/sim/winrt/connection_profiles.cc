/*
 * Derives connection profiles from the network model and the declared differences, afresh on each
 * read. ReadConnectionProfiles loads both states and hands them with the steady clock to
 * ConnectionProfilesNow, which picks the Internet adapter by route and then filters and describes
 * the adapters in turn. A profile object keeps its own copy of the facts, so it does not follow
 * later changes, and FactsOf recovers them from an interface pointer.
 */
#include "win/sim/winrt/connection_profiles.h"

#include <algorithm>
#include <limits>

#include "win/iphlpapi.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

bool Usable(const UnicastAddress& u, int dad_delay_ms) {
  NL_DAD_STATE dad = DadStateNow(u, dad_delay_ms);
  // Deprecated addresses still count; tentative and duplicate ones do not, so an adapter gets no
  // profile while its sole address is being checked.
  if (dad != IpDadStatePreferred && dad != IpDadStateDeprecated) return false;
  if (u.address.si_family == AF_INET) {
    return !(u.address.sin_addr[0] == 169 && u.address.sin_addr[1] == 254);
  }
  // IPv6: not link-local (fe80::/10).
  return !(u.address.sin6_addr[0] == 0xFE && (u.address.sin6_addr[1] & 0xC0) == 0x80);
}

template <class T>
const T* Declared(const std::map<std::string, T>& by_guid, const std::string& guid) {
  auto it = by_guid.find(guid);
  return it == by_guid.end() ? nullptr : &it->second;
}

bool Contains(const std::vector<std::string>& list, const std::string& guid) {
  return std::find(list.begin(), list.end(), guid) != list.end();
}

// Looser than BestDefaultRouteAdapter: a zero-length prefix of either family is enough, with no
// look at metrics or bound families. Several adapters can therefore report Internet access while
// one is chosen as the Internet adapter.
bool HasDefaultRoute(const NetworkState& net, const AdapterState& a) {
  return std::any_of(net.routes.begin(), net.routes.end(), [&](const RouteState& r) {
    return r.luid == a.luid() && r.destination.PrefixLength == 0;
  });
}

// The adapter of the default route Windows prefers: up, the family bound,
// the lowest route plus interface metric, IPv4 before IPv6.
const AdapterState* BestDefaultRouteAdapter(const NetworkState& net) {
  // The first family with a qualifying route returns, so an IPv6 route is considered just when no
  // IPv4 one qualifies, however low its metric.
  for (ADDRESS_FAMILY family : {AF_INET, AF_INET6}) {
    const AdapterState* best = nullptr;
    ULONG64 best_metric = std::numeric_limits<ULONG64>::max();
    for (const RouteState& r : net.routes) {
      if (r.destination.PrefixLength != 0 || r.destination.Prefix.si_family != family) continue;
      const AdapterState* a = FindAdapterByLuid(net, r.luid);
      if (a == nullptr || a->oper_status != IfOperStatusUp || !FamilyBound(*a, family)) continue;
      // Summed in 64 bits so large metrics do not wrap. A route metric of 0 on an interface of 25
      // gives 25 and beats 10 plus 20; on a tie the earlier route stays.
      ULONG64 metric = ULONG64{r.metric} + InterfaceMetric(*a, family);
      if (metric < best_metric) {
        best = a;
        best_metric = metric;
      }
    }
    if (best != nullptr) return best;
  }
  return nullptr;
}

}  // namespace

ProfilesNow ConnectionProfilesNow(const NetworkState& net, const WinrtState& winrt,
                                  std::int64_t now_ms) {
  const ProfileDeclarations& d = winrt.profiles;
  const AdapterState* internet_adapter = BestDefaultRouteAdapter(net);
  ProfilesNow out;
  for (const AdapterState& a : net.adapters) {
    if (a.if_type == IF_TYPE_SOFTWARE_LOOPBACK || a.hidden || a.oper_status != IfOperStatusUp) {
      continue;
    }
    // The creation time of the oldest usable address, with -1 for none. Addresses made at 5000 and
    // 3000 give 3000, so adding another address later does not restart the delay.
    std::int64_t since = -1;
    for (const UnicastAddress& u : a.unicast) {
      if (Usable(u, net.dad_delay_ms))
        since = since < 0 ? u.created_ms : std::min(since, u.created_ms);
    }
    if (since < 0) continue;
    std::string guid = GuidText(a.guid);
    const std::int64_t* declared = Declared(d.delay_ms, guid);
    std::int64_t delay = declared != nullptr ? *declared : d.default_delay_ms;
    // Present from the machine's start: there is no delay to wait out.
    if (since != 0 && (delay < 0 || now_ms < since + delay)) continue;
    if (since == 0 && delay < 0) continue;
    ProfileFacts p{.adapter = NetworkAdapterFacts::Of(a), .name = a.friendly_name};
    if (const std::string* name = Declared(d.names, guid)) p.name = *name;
    const INT32* level = Declared(d.connectivity, guid);
    // A declared level wins over what the routes suggest.
    p.connectivity = level != nullptr          ? static_cast<NetworkConnectivityLevel>(*level)
                     : HasDefaultRoute(net, a) ? NetworkConnectivityLevel_InternetAccess
                                               : NetworkConnectivityLevel_LocalAccess;
    bool internet_only = Contains(d.internet_only, guid);
    // An internet-only adapter replaces whatever was chosen before it, while the routed adapter
    // fills the slot just when it is empty, so list order does not matter between them. If the
    // routed adapter was filtered out above, the slot is not given to the next best route.
    if (internet_only || (&a == internet_adapter && !out.internet)) out.internet = p;
    if (internet_only) continue;
    out.listed.push_back(p);
    if (Contains(d.listed_twice, guid)) out.listed.push_back(p);
  }
  // A count of 2 appends "Network 1" and "Network 2" after the real profiles; neither can become
  // the Internet profile.
  for (int i = 0; i < d.without_network_adapter; ++i) {
    out.listed.push_back({.adapter = std::nullopt,
                          .name = "Network " + std::to_string(i + 1),
                          .connectivity = NetworkConnectivityLevel_LocalAccess});
  }
  return out;
}

bool ReadConnectionProfiles(const Machine& m, ProfilesNow* out) {
  NetworkState net;
  WinrtState winrt;
  if (ReadNetwork(m, &net) != 0 || StateFileStatus(LoadWinrt(m, &winrt)) != 0) return false;
  *out = ConnectionProfilesNow(net, winrt, SteadyMillis());
  return true;
}

std::string ConnectionProfileObject::FaultArgument() const {
  return facts_.adapter ? GuidText(facts_.adapter->guid) : std::string();
}

HRESULT ConnectionProfileObject::get_ProfileName(HSTRING* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  RuntimeCall call = BeginRuntimeCall(this, "ConnectionProfile.ProfileName", FaultArgument());
  if (call.hr != S_OK) return call.hr;
  *value = HandOutHString(facts_.name);
  return S_OK;
}

HRESULT ConnectionProfileObject::GetNetworkConnectivityLevel(NetworkConnectivityLevel* value) {
  if (value == nullptr) return E_POINTER;
  *value = NetworkConnectivityLevel_None;
  RuntimeCall call =
      BeginRuntimeCall(this, "ConnectionProfile.GetNetworkConnectivityLevel", FaultArgument());
  if (call.hr != S_OK) return call.hr;
  *value = facts_.connectivity;
  return S_OK;
}

HRESULT ConnectionProfileObject::get_NetworkAdapter(INetworkAdapter** value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  RuntimeCall call = BeginRuntimeCall(this, "ConnectionProfile.NetworkAdapter", FaultArgument());
  if (call.hr != S_OK) return call.hr;
  // A profile without an adapter answers S_OK with a null pointer, so callers must check both.
  if (facts_.adapter) *value = HandOut<NetworkAdapterObject, INetworkAdapter>(*facts_.adapter);
  return S_OK;
}

const ProfileFacts* FactsOf(IConnectionProfile* profile) {
  // The cast turns a null or foreign pointer into null. The facts returned live inside the object,
  // so they last no longer than the caller's reference to it.
  auto* object = dynamic_cast<ConnectionProfileObject*>(profile);
  if (object == nullptr || !object->Alive("a runtime call taking it")) return nullptr;
  return &object->facts();
}

}  // namespace vx::win::sim
