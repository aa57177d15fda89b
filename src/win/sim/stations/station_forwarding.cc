/*
 * Decides whether a packet flow from a station gets through the simulated machine, by walking the
 * path the flow would take. The station's link is resolved to an adapter, the station's address
 * and gateway are checked against that adapter, the best route picks the outgoing adapter, and
 * last comes the question whether anything forwards between the two. The first check that fails
 * ends the walk and supplies the reason. Nothing here changes the machine; the adapters returned
 * are pointers into the caller's network state and live only as long as it does.
 */
#include "win/sim/stations/station_forwarding.h"

#include "win/hnetcfg.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/text.h"
#include "win/sim/network/ip_address.h"
#include "win/winrt.h"

namespace vx::win::sim {
namespace {

constexpr std::string_view kHostedAdapterDescription = "Hosted Network Virtual Adapter";

SOCKADDR_INET Inet(const std::array<std::uint8_t, 4>& a) { return MakeAddress(AF_INET, a); }

std::string Dotted(const std::array<std::uint8_t, 4>& a) { return IpText(Inet(a)); }

// The IPv4 address of `adapter` that is `address`, with its prefix.
const UnicastAddress* HeldAddress(const AdapterState& adapter,
                                  const std::array<std::uint8_t, 4>& address) {
  for (const UnicastAddress& u : adapter.unicast) {
    if (u.address.si_family == AF_INET && SameAddress(u.address, Inet(address))) return &u;
  }
  return nullptr;
}

// Whether the adapter is listed with this sharing type. The sharing state keeps GUIDs as text, so
// the adapter's GUID is turned into text and compared without regard to case.
bool Shares(const SharingState& sharing, const GUID& adapter, int type) {
  if (!sharing.installed) return false;
  const std::string text = GuidText(adapter);
  for (const SharedConnectionState& c : sharing.shared) {
    if (EqualsIgnoreCase(c.guid, text) && c.type == type) return true;
  }
  return false;
}

// A forwarding flag is not enough by itself: the adapter must have IPv4 settings and IPv4 must be
// bound to it.
bool Forwards(const AdapterState& a) {
  const IpInterfaceSettings* v4 = FamilySettings(a, AF_INET);
  return v4 != nullptr && v4->bound && v4->forwarding != 0;
}

}  // namespace

const AdapterState* StationArrival(const StationRecord& station, const StationWorld& world) {
  switch (station.link) {
    case StationLink::kHostedNetwork:
      for (const AdapterState& a : world.net.adapters) {
        // Matches part of the description, so an adapter whose description has more text around
        // this name is found too; the first match wins.
        if (a.description.find(kHostedAdapterDescription) != std::string::npos) return &a;
      }
      return nullptr;
    case StationLink::kMobileHotspot:
      // Without a virtual adapter there is no LUID to look up, so the hotspot link counts as
      // absent.
      if (!world.tethering.virtual_adapter) return nullptr;
      return FindAdapterByLuid(
          world.net, MakeLuid(IF_TYPE_IEEE80211, world.tethering.virtual_adapter->luid_index));
    case StationLink::kLan:
      for (const AdapterState& a : world.net.adapters) {
        if (EqualsIgnoreCase(GuidText(a.guid), station.lan_adapter)) return &a;
      }
      return nullptr;
  }
  return nullptr;
}

StationFlowDecision DecideStationFlow(const StationRecord& station,
                                      const std::array<std::uint8_t, 4>& destination,
                                      const StationWorld& world) {
  StationFlowDecision d;
  d.arrival = StationArrival(station, world);
  const std::string link(StationLinkName(station.link));
  if (d.arrival == nullptr) {
    d.dropped = "the station's link (" + link + ") is not there";
    return d;
  }
  const AdapterState& arrival = *d.arrival;
  if (arrival.oper_status != IfOperStatusUp) {
    d.dropped = "the station's link " + arrival.friendly_name + " is down";
    return d;
  }
  if (!station.ipv4) {
    d.dropped = "the station has no IPv4 address";
    return d;
  }
  // The gateway has to be an address the link itself holds. The entry found also supplies the
  // prefix for the subnet check below; the station's own prefix_length is not consulted.
  const UnicastAddress* gateway = HeldAddress(arrival, station.ipv4->gateway);
  if (gateway == nullptr) {
    d.dropped = "the station's gateway " + Dotted(station.ipv4->gateway) + " is no address of " +
                arrival.friendly_name;
    return d;
  }
  if (!PrefixContains(MaskedPrefix(gateway->address, gateway->prefix_length),
                      Inet(station.ipv4->address))) {
    d.dropped = "the station's address " + Dotted(station.ipv4->address) +
                " is off the subnet of " + arrival.friendly_name;
    return d;
  }
  const SOCKADDR_INET to = Inet(destination);
  auto best = BestRoute(world.net, to, nullptr, nullptr);
  if (!best) {
    d.dropped = "no route to " + Dotted(destination);
    return d;
  }
  const AdapterState* out = FindAdapterByLuid(world.net, world.net.routes[*best].luid);
  std::optional<std::string> channel;
  // A route whose LUID matches no adapter leaves the channel empty, so the next check catches both
  // that case and an adapter without a live session. Past that check `out` is not null.
  if (out != nullptr) channel = world.tun_channel(out->guid);
  if (!channel) {
    d.dropped = "the best route to " + Dotted(destination) + " leaves by " +
                (out != nullptr ? out->friendly_name : std::string("no adapter")) +
                ", not by a TUN session";
    return d;
  }
  const bool forwarding = Forwards(arrival) && Forwards(*out);
  // Sharing has a direction: the same two adapters with the public and private roles swapped do
  // not count.
  const bool sharing = Shares(world.sharing, out->guid, ICSSHARINGTYPE_PUBLIC) &&
                       Shares(world.sharing, arrival.guid, ICSSHARINGTYPE_PRIVATE);
  const bool hotspot = station.link == StationLink::kMobileHotspot &&
                       world.tethering.OperationalStateNow() == TetheringOperationalState_On &&
                       world.tethering.profile && *world.tethering.profile == out->guid;
  if (!forwarding && !sharing && !hotspot) {
    d.dropped =
        "nothing forwards from " + arrival.friendly_name + " to " + out->friendly_name +
        " (forwarding " + (Forwards(arrival) ? "on" : "off") + "/" +
        (Forwards(*out) ? "on" : "off") + ", no sharing between them" +
        (station.link == StationLink::kMobileHotspot ? ", the hotspot not on its profile" : "") +
        ")";
    return d;
  }
  // The TUN adapter and channel are filled in only here, after the last check, so they are set
  // exactly when `dropped` is empty.
  d.tun = out;
  d.channel = std::move(*channel);
  return d;
}

}  // namespace vx::win::sim
