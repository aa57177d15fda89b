/*
 * Holds the network model of a machine: its adapters, their addresses, the route table and the
 * adapters still waiting to appear. A caller loads a NetworkState, changes it through the
 * functions below and stores it again; storing also records the differences for change
 * notifications. The JSON codec at the top serves both the state file and the journal, whose
 * entries are made by Diff and replayed by Apply. Adapters are tied to routes by LUID, and an
 * address brings routes that name it as owner, so adding or removing either has to keep the route
 * table in step.
 */
#include "win/sim/network/network_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "win/errors.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/state_journal.h"
#include "win/sim/core/text.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_changes.h"
#include "win/sim/winrt/tethering_state.h"
#include "win/sim/wintun/wintun_state.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Written into the state and compared on reading, where another number is refused. A change of
// layout that StateFrom cannot read needs a new number here.
constexpr int kNetworkFormat = 1;

// ---- state file codec ---------------------------------------------------

json AddressJson(const SOCKADDR_INET& a) { return IpText(a); }

// Throws on text that is no address, as the other readers here do for bad GUIDs, prefixes and
// physical addresses, so a damaged document never yields a half-filled value.
SOCKADDR_INET AddressFrom(const json& j) {
  auto a = ParseIp(j.get<std::string>());
  if (!a) throw std::invalid_argument("not an IP address: " + j.get<std::string>());
  return *a;
}

json AddressList(const std::vector<SOCKADDR_INET>& list) {
  json out = json::array();
  for (const SOCKADDR_INET& a : list) out.push_back(AddressJson(a));
  return out;
}

std::vector<SOCKADDR_INET> AddressListFrom(const json& j) {
  std::vector<SOCKADDR_INET> out;
  for (const json& a : j) out.push_back(AddressFrom(a));
  return out;
}

std::vector<std::uint8_t> MacFrom(const json& j) {
  auto mac = ParsePhysicalAddress(j.get<std::string>());
  if (!mac) throw std::invalid_argument("not a physical address: " + j.get<std::string>());
  return *mac;
}

json SettingsJson(const IpInterfaceSettings& s) {
  return {{"bound", s.bound},
          {"forwarding", s.forwarding},
          {"advertising", s.advertising},
          {"weak_host_send", s.weak_host_send},
          {"weak_host_receive", s.weak_host_receive},
          {"automatic_metric", s.automatic_metric},
          {"metric", s.metric},
          {"advertise_default_route", s.advertise_default_route},
          {"disable_default_routes", s.disable_default_routes},
          {"dad_transmits", s.dad_transmits},
          {"nl_mtu", s.nl_mtu}};
}

// Each key is read with `at`, which throws when it is missing. A setting added to SettingsJson and
// read this way therefore makes documents without it unreadable; `value` with a default, as
// UnicastFrom uses for created_ms, avoids that.
IpInterfaceSettings SettingsFrom(const json& j) {
  IpInterfaceSettings s;
  s.bound = j.at("bound").get<bool>();
  s.forwarding = j.at("forwarding").get<BOOLEAN>();
  s.advertising = j.at("advertising").get<BOOLEAN>();
  s.weak_host_send = j.at("weak_host_send").get<BOOLEAN>();
  s.weak_host_receive = j.at("weak_host_receive").get<BOOLEAN>();
  s.automatic_metric = j.at("automatic_metric").get<BOOLEAN>();
  s.metric = j.at("metric").get<ULONG>();
  s.advertise_default_route = j.at("advertise_default_route").get<BOOLEAN>();
  s.disable_default_routes = j.at("disable_default_routes").get<BOOLEAN>();
  s.dad_transmits = j.at("dad_transmits").get<ULONG>();
  s.nl_mtu = j.at("nl_mtu").get<ULONG>();
  return s;
}

json UnicastJson(const UnicastAddress& u) {
  return {{"address", AddressJson(u.address)},  {"prefix_length", u.prefix_length},
          {"prefix_origin", u.prefix_origin},   {"suffix_origin", u.suffix_origin},
          {"valid_lifetime", u.valid_lifetime}, {"preferred_lifetime", u.preferred_lifetime},
          {"dad_state", u.dad_state},           {"dad_started_ms", u.dad_started_ms},
          {"created_ms", u.created_ms},         {"skip_as_source", u.skip_as_source}};
}

UnicastAddress UnicastFrom(const json& j) {
  UnicastAddress u;
  u.address = AddressFrom(j.at("address"));
  u.prefix_length = j.at("prefix_length").get<std::uint8_t>();
  u.prefix_origin = static_cast<NL_PREFIX_ORIGIN>(j.at("prefix_origin").get<ULONG>());
  u.suffix_origin = static_cast<NL_SUFFIX_ORIGIN>(j.at("suffix_origin").get<ULONG>());
  u.valid_lifetime = j.at("valid_lifetime").get<ULONG>();
  u.preferred_lifetime = j.at("preferred_lifetime").get<ULONG>();
  u.dad_state = static_cast<NL_DAD_STATE>(j.at("dad_state").get<ULONG>());
  u.dad_started_ms = j.at("dad_started_ms").get<std::int64_t>();
  // The one field here that may be absent: it then reads as 0 instead of failing the whole
  // document.
  u.created_ms = j.value("created_ms", std::int64_t{0});
  u.skip_as_source = j.at("skip_as_source").get<BOOLEAN>();
  return u;
}

// The LUID is not written, because AdapterState::luid() works it out from if_type and luid_index.
// Both must therefore survive the round trip, or the adapter's routes would no longer find it.
json AdapterJson(const AdapterState& a) {
  json unicast = json::array();
  for (const UnicastAddress& u : a.unicast) unicast.push_back(UnicastJson(u));
  return {{"index", a.index},
          {"luid_index", a.luid_index},
          {"guid", GuidText(a.guid)},
          {"friendly_name", a.friendly_name},
          {"description", a.description},
          {"dns_suffix", a.dns_suffix},
          {"physical_address", PhysicalAddressText(a.physical_address)},
          {"if_type", a.if_type},
          {"oper_status", a.oper_status},
          {"admin_status", a.admin_status},
          {"media_connect_state", a.media_connect_state},
          {"physical_medium", a.physical_medium},
          {"link_speed", a.link_speed},
          {"mtu", a.mtu},
          {"hardware", a.hardware},
          {"hidden", a.hidden},
          {"compartment_id", a.compartment_id},
          {"ipv4", SettingsJson(a.ipv4)},
          {"ipv6", SettingsJson(a.ipv6)},
          {"unicast", unicast},
          {"dns_servers", AddressList(a.dns_servers)}};
}

AdapterState AdapterFrom(const json& j) {
  AdapterState a;
  a.index = j.at("index").get<NET_IFINDEX>();
  a.luid_index = j.at("luid_index").get<ULONG>();
  auto guid = ParseGuid(j.at("guid").get<std::string>());
  if (!guid) throw std::invalid_argument("not a GUID: " + j.at("guid").get<std::string>());
  a.guid = *guid;
  a.friendly_name = j.at("friendly_name").get<std::string>();
  a.description = j.at("description").get<std::string>();
  a.dns_suffix = j.at("dns_suffix").get<std::string>();
  a.physical_address = MacFrom(j.at("physical_address"));
  a.if_type = j.at("if_type").get<ULONG>();
  a.oper_status = static_cast<IF_OPER_STATUS>(j.at("oper_status").get<ULONG>());
  a.admin_status = j.at("admin_status").get<ULONG>();
  a.media_connect_state =
      static_cast<NET_IF_MEDIA_CONNECT_STATE>(j.at("media_connect_state").get<ULONG>());
  a.physical_medium = static_cast<NDIS_PHYSICAL_MEDIUM>(j.at("physical_medium").get<ULONG>());
  a.link_speed = j.at("link_speed").get<ULONG64>();
  a.mtu = j.at("mtu").get<ULONG>();
  a.hardware = j.at("hardware").get<bool>();
  a.hidden = j.at("hidden").get<bool>();
  a.compartment_id = j.at("compartment_id").get<ULONG>();
  a.ipv4 = SettingsFrom(j.at("ipv4"));
  a.ipv6 = SettingsFrom(j.at("ipv6"));
  for (const json& u : j.at("unicast")) a.unicast.push_back(UnicastFrom(u));
  a.dns_servers = AddressListFrom(j.at("dns_servers"));
  return a;
}

// A route refers to its adapter by the LUID's whole 64-bit value, not by interface index or place
// in the list.
json RouteJson(const RouteState& r) {
  json out = {{"luid", r.luid.Value},
              {"destination", PrefixText(r.destination)},
              {"next_hop", AddressJson(r.next_hop)},
              {"metric", r.metric},
              {"protocol", r.protocol},
              {"origin", r.origin},
              {"site_prefix_length", r.site_prefix_length},
              {"valid_lifetime", r.valid_lifetime},
              {"preferred_lifetime", r.preferred_lifetime},
              {"loopback", r.loopback},
              {"autoconfigure_address", r.autoconfigure_address},
              {"publish", r.publish},
              {"immortal", r.immortal},
              {"created_ms", r.created_ms}};
  // Written only when set, and RouteFrom tests for the key. A route without an owner is not taken
  // away with an address in RemoveUnicastAddress, so the difference has to be kept.
  if (r.owner) out["owner"] = AddressJson(*r.owner);
  return out;
}

RouteState RouteFrom(const json& j) {
  RouteState r;
  r.luid.Value = j.at("luid").get<ULONG64>();
  auto destination = ParsePrefix(j.at("destination").get<std::string>());
  if (!destination) {
    throw std::invalid_argument("not a prefix: " + j.at("destination").get<std::string>());
  }
  r.destination = *destination;
  r.next_hop = AddressFrom(j.at("next_hop"));
  r.metric = j.at("metric").get<ULONG>();
  r.protocol = static_cast<NL_ROUTE_PROTOCOL>(j.at("protocol").get<ULONG>());
  r.origin = static_cast<NL_ROUTE_ORIGIN>(j.at("origin").get<ULONG>());
  r.site_prefix_length = j.at("site_prefix_length").get<std::uint8_t>();
  r.valid_lifetime = j.at("valid_lifetime").get<ULONG>();
  r.preferred_lifetime = j.at("preferred_lifetime").get<ULONG>();
  r.loopback = j.at("loopback").get<BOOLEAN>();
  r.autoconfigure_address = j.at("autoconfigure_address").get<BOOLEAN>();
  r.publish = j.at("publish").get<BOOLEAN>();
  r.immortal = j.at("immortal").get<BOOLEAN>();
  r.created_ms = j.at("created_ms").get<std::int64_t>();
  if (j.contains("owner")) r.owner = AddressFrom(j.at("owner"));
  return r;
}

json AdaptersJson(const std::vector<AdapterState>& adapters) {
  json out = json::array();
  for (const AdapterState& a : adapters) out.push_back(AdapterJson(a));
  return out;
}

std::vector<AdapterState> AdaptersFrom(const json& j) {
  std::vector<AdapterState> out;
  for (const json& a : j) out.push_back(AdapterFrom(a));
  return out;
}

// Takes a span so that Diff can encode just the changed run of a route table without copying it; a
// whole vector converts by itself.
json RoutesJson(std::span<const RouteState> routes) {
  json out = json::array();
  for (const RouteState& r : routes) out.push_back(RouteJson(r));
  return out;
}

std::vector<RouteState> RoutesFrom(const json& j) {
  std::vector<RouteState> out;
  for (const json& r : j) out.push_back(RouteFrom(r));
  return out;
}

// A waiting adapter is stored with its remaining call count and its own routes, which enter the
// state's route table only when it joins.
json PendingJson(const std::vector<PendingAdapter>& pending) {
  json out = json::array();
  for (const PendingAdapter& p : pending) {
    out.push_back({{"after_calls", p.after_calls},
                   {"adapter", AdapterJson(p.adapter)},
                   {"routes", RoutesJson(p.routes)}});
  }
  return out;
}

std::vector<PendingAdapter> PendingFrom(const json& j) {
  std::vector<PendingAdapter> out;
  for (const json& p : j) {
    out.push_back({.after_calls = p.at("after_calls").get<int>(),
                   .adapter = AdapterFrom(p.at("adapter")),
                   .routes = RoutesFrom(p.at("routes"))});
  }
  return out;
}

json StateJson(const NetworkState& s) {
  return {{"format", kNetworkFormat},
          {"dad_delay_ms", s.dad_delay_ms},
          {"adapters", AdaptersJson(s.adapters)},
          {"pending_adapters", PendingJson(s.pending)},
          {"routes", RoutesJson(s.routes)}};
}

NetworkState StateFrom(const json& j) {
  // Checked before anything else, so a document of another format is reported as such and not as
  // some missing key.
  if (j.at("format").get<int>() != kNetworkFormat) {
    throw std::invalid_argument("not of format " + std::to_string(kNetworkFormat));
  }
  NetworkState s;
  s.dad_delay_ms = j.at("dad_delay_ms").get<int>();
  s.adapters = AdaptersFrom(j.at("adapters"));
  s.pending = PendingFrom(j.at("pending_adapters"));
  s.routes = RoutesFrom(j.at("routes"));
  return s;
}

// ---- routes an address brings ---------------------------------------------

// Windows adds the on-link subnet, the address itself and (IPv4) the
// subnet broadcast; a route of the same name that exists already stays.
void AddAddressRoutes(NetworkState& state, const AdapterState& adapter,
                      const UnicastAddress& address) {
  ADDRESS_FAMILY family = address.address.si_family;
  int bits = AddressBits(family);
  std::vector<IP_ADDRESS_PREFIX> prefixes;
  IP_ADDRESS_PREFIX subnet = MaskedPrefix(address.address, address.prefix_length);
  // With a full-length prefix the subnet is the address itself, which the next step adds anyway.
  if (address.prefix_length < bits) prefixes.push_back(subnet);
  prefixes.push_back(MaskedPrefix(address.address, static_cast<std::uint8_t>(bits)));
  // A /31 or /32 gets no broadcast route, since neither leaves a last address apart from the
  // hosts.
  if (family == AF_INET && address.prefix_length < 31) {
    prefixes.push_back(MaskedPrefix(LastAddress(subnet), 32));
  }
  for (const IP_ADDRESS_PREFIX& p : prefixes) {
    SOCKADDR_INET on_link = Unspecified(family);
    // The existing route also keeps its owner. Of two addresses on one subnet the first therefore
    // owns the subnet route, which is why RemoveUnicastAddress runs this function again for the
    // addresses that remain.
    if (FindRoute(state, adapter.luid(), p, on_link) != nullptr) continue;
    state.routes.push_back(
        {.luid = adapter.luid(),
         .destination = p,
         .next_hop = on_link,
         .metric = kAddressRouteMetric,
         .protocol = MIB_IPPROTO_LOCAL,
         .origin = NlroManual,
         .loopback = adapter.if_type == IF_TYPE_SOFTWARE_LOOPBACK ? BOOLEAN{1} : BOOLEAN{0},
         .immortal = 1,
         .created_ms = SteadyMillis(),
         .owner = address.address});
  }
}

}  // namespace

// Computed on each call, so changing if_type or luid_index gives the adapter a new identity, and
// routes holding the old LUID no longer belong to it.
NET_LUID AdapterState::luid() const { return MakeLuid(if_type, luid_index); }

NetworkState DefaultNetwork() {
  AdapterState loopback;
  loopback.index = 1;
  loopback.luid_index = 0;
  // Stable, so that a machine without a state file always reads the same.
  loopback.guid = *ParseGuid("6bd3d5ac-6cf1-11ee-8e3e-806e6f6e6963");
  loopback.friendly_name = "Loopback Pseudo-Interface 1";
  loopback.description = "Software Loopback Interface 1";
  loopback.if_type = IF_TYPE_SOFTWARE_LOOPBACK;
  loopback.physical_medium = NdisPhysicalMediumUnspecified;
  loopback.link_speed = 1'073'741'824;
  loopback.mtu = 0xFFFFFFFF;
  loopback.hardware = false;
  loopback.ipv4.automatic_metric = 0;
  loopback.ipv4.metric = 75;
  loopback.ipv4.nl_mtu = 0xFFFFFFFF;
  // Copies the IPv4 settings whole, so it has to come after they are filled in.
  loopback.ipv6 = loopback.ipv4;
  NetworkState state;
  // The adapter goes in before its addresses, because AddUnicastAddress looks it up by LUID.
  // Adding them that way also creates the loopback routes.
  AddAdapter(state, loopback);
  (void)AddUnicastAddress(state, loopback.luid(),
                          {.address = *ParseIp("127.0.0.1"),
                           .prefix_length = 8,
                           .prefix_origin = IpPrefixOriginWellKnown,
                           .suffix_origin = IpSuffixOriginWellKnown});
  (void)AddUnicastAddress(state, loopback.luid(),
                          {.address = *ParseIp("::1"),
                           .prefix_length = 128,
                           .prefix_origin = IpPrefixOriginWellKnown,
                           .suffix_origin = IpSuffixOriginWellKnown});
  // AddAddressRoutes stamped the routes with the current time. Clearing the stamps makes two calls
  // return equal states, and RouteRow then reports age 0.
  for (RouteState& r : state.routes) r.created_ms = 0;
  return state;
}

namespace {

// The network's files: network.json and its journal of changes, a line per
// store, each a list of: the DAD delay; the pending adapters, whole; the
// adapters, whole when one came or went or their order changed, else those
// changed by their place; one run of the route table replaced (where the
// tables before and after stop agreeing from either end).
struct NetworkJournal {
  using State = NetworkState;
  static constexpr std::string_view kFile = kNetworkFile;
  static constexpr std::string_view kJournal = kNetworkJournal;
  static constexpr int kFormat = kNetworkFormat;

  static State Absent(const Machine&) { return DefaultNetwork(); }
  // Sets the state's own keys in `doc` and leaves other keys already there as they are.
  static void Encode(const State& state, json* doc) { doc->update(StateJson(state)); }
  static State Decode(const json& doc) { return StateFrom(doc); }

  // Apply, run on `from` with this list, must give `to`. A field that the rows' equality covers
  // but the codec does not write would break that. Equal states give an empty list.
  static json Diff(const State& from, const State& to) {
    json changes = json::array();
    if (from.dad_delay_ms != to.dad_delay_ms)
      changes.push_back({{"dad_delay_ms", to.dad_delay_ms}});
    if (from.pending != to.pending)
      changes.push_back({{"pending_adapters", PendingJson(to.pending)}});
    // Compares LUIDs in order, not contents. The size test must come first, as this form of
    // std::equal does not check the second list's end.
    bool same_list = from.adapters.size() == to.adapters.size() &&
                     std::equal(from.adapters.begin(), from.adapters.end(), to.adapters.begin(),
                                [](const AdapterState& a, const AdapterState& b) {
                                  return a.luid() == b.luid();
                                });
    if (!same_list) {
      changes.push_back({{"adapters", AdaptersJson(to.adapters)}});
    } else {
      // Places are enough here, because both lists hold the same adapters in the same order.
      for (std::size_t i = 0; i < to.adapters.size(); ++i) {
        if (from.adapters[i] != to.adapters[i]) {
          changes.push_back({{"adapter_at", i}, {"adapter", AdapterJson(to.adapters[i])}});
        }
      }
    }
    const std::vector<RouteState>& a = from.routes;
    const std::vector<RouteState>& b = to.routes;
    // With routes R1 R2 R3 R4 before and R1 R5 R4 after, head and tail are both 1. The entry then
    // says: at 1, remove 2, insert R5.
    auto [head, tail] = ChangedRouteRun(a, b);
    // False only when the matching ends cover both tables whole. Both sizes are tested because a
    // pure insertion uses up the old table and a pure removal the new one.
    if (head + tail < a.size() || head + tail < b.size()) {
      changes.push_back(
          {{"routes_at", head},
           {"remove", a.size() - head - tail},
           {"insert", RoutesJson(std::span(b).subspan(head, b.size() - head - tail))}});
    }
    return changes;
  }

  // Replays entries in the order Diff wrote them, telling each kind by the key it carries. A bad
  // entry throws, and entries before it have by then already changed `state`.
  static void Apply(const json& changes, State* state) {
    for (const json& change : changes) {
      if (change.contains("dad_delay_ms")) {
        state->dad_delay_ms = change.at("dad_delay_ms").get<int>();
      } else if (change.contains("pending_adapters")) {
        state->pending = PendingFrom(change.at("pending_adapters"));
      } else if (change.contains("adapters")) {
        state->adapters = AdaptersFrom(change.at("adapters"));
      } else if (change.contains("adapter_at")) {
        std::size_t at = change.at("adapter_at").get<std::size_t>();
        if (at >= state->adapters.size()) throw std::invalid_argument("no adapter at its place");
        state->adapters[at] = AdapterFrom(change.at("adapter"));
      } else {
        // Also reached by an entry with none of the keys above; `at` then throws, so an unknown
        // kind is not passed over in silence.
        std::size_t at = change.at("routes_at").get<std::size_t>();
        std::size_t remove = change.at("remove").get<std::size_t>();
        // `at` is tested first so that the unsigned subtraction cannot wrap around. An `at` equal
        // to the size is allowed: it appends.
        if (at > state->routes.size() || remove > state->routes.size() - at) {
          throw std::invalid_argument("routes out of the table");
        }
        // Decoded before the erase, so a malformed route throws while the table is still as it
        // was.
        std::vector<RouteState> insert = RoutesFrom(change.at("insert"));
        auto first = state->routes.begin() + static_cast<std::ptrdiff_t>(at);
        // Erasing invalidates the iterator; the returned one marks the place where the new run
        // goes, which may be the end.
        first = state->routes.erase(first, first + static_cast<std::ptrdiff_t>(remove));
        state->routes.insert(first, std::make_move_iterator(insert.begin()),
                             std::make_move_iterator(insert.end()));
      }
    }
  }
};

}  // namespace

// Returns "" or what went wrong, and on an error leaves `*state` untouched. The caller gets its
// own copy, so changes to it count for nothing until StoreNetwork.
std::string LoadNetwork(const Machine& m, NetworkState* state) {
  const NetworkState* stored = nullptr;
  bool found = false;
  std::string err = JournaledStateOf<NetworkJournal>(m).Current(m, &stored, &found);
  if (!err.empty()) return err;
  *state = *stored;
  // With nothing found the state is handed out as it is, without the two settling steps below.
  if (!found) return {};
  // Not kept in the file: whether a TUN session's owner still lives, and
  // whether the hotspot has come on or gone off since.
  SettleTunAdapters(m, *state);
  SettleHotspotAdapter(m, *state);
  return {};
}

// AppendNetworkChanges requires the caller to hold the machine session, so this function does too.
std::string StoreNetwork(const Machine& m, const NetworkState& state) {
  JournaledState<NetworkJournal>& journaled = JournaledStateOf<NetworkJournal>(m);
  const NetworkState* stored = nullptr;
  bool found = false;
  std::vector<NetworkChange> changes;
  // Compared before Store, while the old state is still the stored one. If there is none yet, or
  // it cannot be read, the list stays empty and the store brings no notifications.
  if (journaled.Current(m, &stored, &found).empty() && found) changes = DiffNetwork(*stored, state);
  // A failed store returns before the log is touched, so no change is announced that was not made.
  if (std::string err = journaled.Store(m, state); !err.empty()) return err;
  // The change is made; a log that cannot take it costs notifications only.
  if (std::string err = AppendNetworkChanges(m, std::move(changes)); !err.empty()) {
    std::fprintf(stderr, "vx sim: %s\n", err.c_str());
  }
  return {};
}

// Indented by two spaces for reading. Invalid UTF-8, say in an adapter name, is written as the
// replacement character, where the default handler would throw.
std::string NetworkStateDocument(const NetworkState& state) {
  return StateJson(state).dump(2, ' ', false, json::error_handler_t::replace);
}

// The form for callers that answer with Windows status codes: the error text is turned into a code
// and goes no further.
DWORD ReadNetwork(const Machine& m, NetworkState* state) {
  return StateFileStatus(LoadNetwork(m, state));
}

DWORD WriteNetwork(const Machine& m, const NetworkState& state) {
  return StateFileStatus(StoreNetwork(m, state));
}

// Dashes and colons are dropped wherever they stand, so "00-15-5D", "00:15:5D" and "00155D" give
// the same three bytes. No particular length is required here.
std::optional<std::vector<std::uint8_t>> ParsePhysicalAddress(std::string_view text) {
  std::string hex, bytes;
  for (char c : text) {
    if (c != '-' && c != ':') hex.push_back(c);
  }
  if (!Unhex(hex, &bytes)) return std::nullopt;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// As ipconfig writes it.
std::string PhysicalAddressText(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out.push_back('-');
    out += Hex(std::string(1, static_cast<char>(b)));
  }
  return out;
}

// Bits 48 to 63 hold the interface type, bits 24 to 47 the index, and the low 24 bits stay zero.
// Type 6 with index 1 gives 0x0006000001000000. The casts come before the shifts, which would not
// fit a 32-bit ULONG; higher bits of either input are cut off.
NET_LUID MakeLuid(ULONG if_type, ULONG luid_index) {
  return {.Value = static_cast<ULONG64>(if_type & 0xFFFF) << 48 |
                   static_cast<ULONG64>(luid_index & 0xFFFFFF) << 24};
}

// Good for measuring spans, not for calendar time. Stored stamps use 0 for "no time", as RouteRow
// and DadStateNow treat it.
std::int64_t SteadyMillis() {
  // CLOCK_MONOTONIC: one clock for every process of the machine.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const AdapterState* FindAdapterByLuid(const NetworkState& state, const NET_LUID& luid) {
  for (const AdapterState& a : state.adapters) {
    if (a.luid() == luid) return &a;
  }
  return nullptr;
}

AdapterState* FindAdapterByLuid(NetworkState& state, const NET_LUID& luid) {
  // as_const picks the const overload; without it this function would call itself without end.
  // Casting const away is sound because `state` came in as non-const. The pointer holds until the
  // adapter list changes.
  return const_cast<AdapterState*>(FindAdapterByLuid(std::as_const(state), luid));
}

AdapterState* FindAdapterByIndex(NetworkState& state, NET_IFINDEX index) {
  for (AdapterState& a : state.adapters) {
    if (a.index == index) return &a;
  }
  return nullptr;
}

// A nonzero LUID decides alone: if it matches no adapter the result is null, even when `index`
// would have matched one.
AdapterState* FindInterface(NetworkState& state, const NET_LUID& luid, NET_IFINDEX index) {
  return luid.Value != 0 ? FindAdapterByLuid(state, luid) : FindAdapterByIndex(state, index);
}

// Null for a family other than IPv4 and IPv6, AF_UNSPEC included, so callers must test the result
// or know the family.
IpInterfaceSettings* FamilySettings(AdapterState& adapter, ADDRESS_FAMILY family) {
  if (family == AF_INET) return &adapter.ipv4;
  if (family == AF_INET6) return &adapter.ipv6;
  return nullptr;
}

const IpInterfaceSettings* FamilySettings(const AdapterState& adapter, ADDRESS_FAMILY family) {
  // The cast only lets both overloads share one body; nothing is written, and the result is const
  // again.
  return FamilySettings(const_cast<AdapterState&>(adapter), family);
}

bool FamilyBound(const AdapterState& adapter, ADDRESS_FAMILY family) {
  const IpInterfaceSettings* s = FamilySettings(adapter, family);
  return s != nullptr && s->bound;
}

// A family without settings gives 0. With automatic_metric set, the stored metric is ignored in
// favour of one worked out from the link speed.
ULONG InterfaceMetric(const AdapterState& adapter, ADDRESS_FAMILY family) {
  const IpInterfaceSettings* s = FamilySettings(adapter, family);
  if (s == nullptr) return 0;
  return s->automatic_metric ? AutomaticMetric(adapter.link_speed) : s->metric;
}

// Windows' automatic interface metric by link speed.
ULONG AutomaticMetric(ULONG64 link_speed) {
  // Tested from the fastest down, each bound included: 2'000'000'000 gives 15, while 1'000'000'000
  // gives 25.
  if (link_speed >= 2'000'000'000) return 15;
  if (link_speed >= 200'000'000) return 25;
  if (link_speed >= 80'000'000) return 35;
  if (link_speed >= 20'000'000) return 45;
  if (link_speed >= 4'000'000) return 55;
  if (link_speed >= 500'000) return 65;
  return 75;
}

// Works out the state without storing it. With a delay of 1000 ms, an address started at 5000 is
// tentative at 5999 and preferred from 6000 on. One with no start time stays tentative however
// long it waits.
NL_DAD_STATE DadStateNow(const UnicastAddress& address, int dad_delay_ms) {
  if (address.dad_state == IpDadStateTentative && address.dad_started_ms != 0 &&
      SteadyMillis() - address.dad_started_ms >= dad_delay_ms) {
    return IpDadStatePreferred;
  }
  return address.dad_state;
}

// Writes into the state what DadStateNow reports. The start time is cleared only afterwards, as
// the state is worked out from it, and an address that is still tentative keeps its own.
void SettleDad(NetworkState& state) {
  for (AdapterState& a : state.adapters) {
    for (UnicastAddress& u : a.unicast) {
      u.dad_state = DadStateNow(u, state.dad_delay_ms);
      if (u.dad_state != IpDadStateTentative) u.dad_started_ms = 0;
    }
  }
}

NET_IFINDEX NextInterfaceIndex(const NetworkState& state) {
  // Starts at 2 because the default loopback has index 1. The result is one past the highest in
  // use, so gaps are not filled: 1 and 5 give 6. Waiting adapters count too, or one could join
  // with an index given out meanwhile.
  NET_IFINDEX next = 2;
  for (const AdapterState& a : state.adapters) next = std::max(next, a.index + 1);
  for (const PendingAdapter& p : state.pending) next = std::max(next, p.adapter.index + 1);
  return next;
}

// Counted separately for each interface type, since the type is part of the LUID; the first
// adapter of a type gets 0. Waiting adapters are counted here as well.
ULONG NextLuidIndex(const NetworkState& state, ULONG if_type) {
  ULONG next = 0;
  auto see = [&](const AdapterState& a) {
    if (a.if_type == if_type) next = std::max(next, a.luid_index + 1);
  };
  for (const AdapterState& a : state.adapters) see(a);
  for (const PendingAdapter& p : state.pending) see(p.adapter);
  return next;
}

void AddAdapter(NetworkState& state, AdapterState adapter, std::vector<RouteState> routes) {
  // The new adapter goes in front of the first loopback, which keeps the loopback at the end of
  // the list. Without one it is appended.
  auto at = std::find_if(state.adapters.begin(), state.adapters.end(), [](const AdapterState& a) {
    return a.if_type == IF_TYPE_SOFTWARE_LOOPBACK;
  });
  // The addresses are taken off and added again one by one, so that each brings its routes. Left
  // in place, they would be refused as already present. A repeated address in the list is dropped.
  std::vector<UnicastAddress> addresses = std::move(adapter.unicast);
  adapter.unicast.clear();
  // Read before the move below, after which `adapter` should not be used.
  NET_LUID luid = adapter.luid();
  state.adapters.insert(at, std::move(adapter));
  for (UnicastAddress& u : addresses) (void)AddUnicastAddress(state, luid, std::move(u));
  for (RouteState& r : routes) {
    // The address routes are already in the table, so a given route of the same name is dropped,
    // together with its metric.
    if (FindRoute(state, r.luid, r.destination, r.next_hop) != nullptr) continue;
    r.created_ms = SteadyMillis();
    state.routes.push_back(std::move(r));
  }
}

// The routes go with the adapter, as a route left behind would point at a LUID that no longer
// resolves. Waiting adapters are not touched.
void RemoveAdapter(NetworkState& state, const NET_LUID& luid) {
  std::erase_if(state.adapters, [&](const AdapterState& a) { return a.luid() == luid; });
  std::erase_if(state.routes, [&](const RouteState& r) { return r.luid == luid; });
}

// Returns whether the state changed and so needs storing: counting down is itself a change, even
// when no adapter joins.
bool CountAdapterListCall(NetworkState& state) {
  if (state.pending.empty()) return false;
  std::vector<PendingAdapter> waiting;
  std::vector<PendingAdapter> joining;
  for (PendingAdapter& p : state.pending) {
    // With after_calls at 2 the first call leaves 1 and the second lets the adapter join. A count
    // of 1 or less joins on the first call.
    if (--p.after_calls <= 0) {
      joining.push_back(std::move(p));
    } else {
      waiting.push_back(std::move(p));
    }
  }
  state.pending = std::move(waiting);
  for (PendingAdapter& p : joining) AddAdapter(state, std::move(p.adapter), std::move(p.routes));
  return true;
}

DWORD AddUnicastAddress(NetworkState& state, const NET_LUID& luid, UnicastAddress address) {
  AdapterState* adapter = FindAdapterByLuid(state, luid);
  if (adapter == nullptr) return ERROR_NOT_FOUND;
  for (const UnicastAddress& u : adapter->unicast) {
    // Only this adapter's addresses are compared; another adapter may hold the same one. The
    // prefix length plays no part in the test.
    if (SameAddress(u.address, address.address)) return ERROR_OBJECT_ALREADY_EXISTS;
  }
  adapter->unicast.push_back(address);
  // `adapter` points into the adapter list, which stays valid here because only the route table
  // grows.
  AddAddressRoutes(state, *adapter, address);
  return 0;
}

// `address` must not refer to an element of the adapter's own list, because it is read again after
// the erase. ERROR_NOT_FOUND covers both an unknown adapter and an address it does not have.
DWORD RemoveUnicastAddress(NetworkState& state, const NET_LUID& luid,
                           const SOCKADDR_INET& address) {
  AdapterState* adapter = FindAdapterByLuid(state, luid);
  if (adapter == nullptr) return ERROR_NOT_FOUND;
  auto it = std::find_if(adapter->unicast.begin(), adapter->unicast.end(),
                         [&](const UnicastAddress& u) { return SameAddress(u.address, address); });
  if (it == adapter->unicast.end()) return ERROR_NOT_FOUND;
  adapter->unicast.erase(it);
  // Takes only the routes this address brought; routes without an owner or owned by another
  // address stay.
  std::erase_if(state.routes, [&](const RouteState& r) {
    return r.luid == luid && r.owner && SameAddress(*r.owner, address);
  });
  // A subnet route the address shared with another one of the adapter stays.
  for (const UnicastAddress& u : adapter->unicast) AddAddressRoutes(state, *adapter, u);
  return 0;
}

std::vector<SOCKADDR_INET> DefaultGateways(const NetworkState& state, const AdapterState& adapter,
                                           ADDRESS_FAMILY family) {
  std::vector<SOCKADDR_INET> out;
  for (const RouteState& r : state.routes) {
    // A gateway is the next hop of a zero-length prefix. On-link default routes have an
    // unspecified next hop and name no gateway. AF_UNSPEC lets both families through.
    if (r.luid != adapter.luid() || r.destination.PrefixLength != 0 || IsUnspecified(r.next_hop) ||
        (family != AF_UNSPEC && r.next_hop.si_family != family)) {
      continue;
    }
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const SOCKADDR_INET& g) { return SameAddress(g, r.next_hop); });
    // Gateways come out in route table order, not by metric, and each address is listed once.
    if (!seen) out.push_back(r.next_hop);
  }
  return out;
}

// Counts how many routes agree from the front and then from the back; what lies between is the
// changed run.
ChangedRoutes ChangedRouteRun(const std::vector<RouteState>& a, const std::vector<RouteState>& b) {
  ChangedRoutes run;
  while (run.head < a.size() && run.head < b.size() && a[run.head] == b[run.head]) ++run.head;
  // The tail may not reach into the head. For X before and X X after, head is 1 and tail stays 0.
  // Counting the same X twice would make head + tail exceed the old size, and Diff's subtraction
  // would wrap.
  while (run.tail < a.size() - run.head && run.tail < b.size() - run.head &&
         a[a.size() - 1 - run.tail] == b[b.size() - 1 - run.tail]) {
    ++run.tail;
  }
  return run;
}

// A route's name is its interface, destination and next hop. The metric and the rest are contents,
// so two routes differing only there count as the same route.
bool SameRouteName(const RouteState& r, const NET_LUID& luid, const IP_ADDRESS_PREFIX& destination,
                   const SOCKADDR_INET& next_hop) {
  return r.luid == luid && SamePrefix(r.destination, destination) &&
         SameAddress(r.next_hop, next_hop);
}

// Returns a pointer into the route table, which adding or removing a route may invalidate.
RouteState* FindRoute(NetworkState& state, const NET_LUID& luid,
                      const IP_ADDRESS_PREFIX& destination, const SOCKADDR_INET& next_hop) {
  for (RouteState& r : state.routes) {
    if (SameRouteName(r, luid, destination, next_hop)) return &r;
  }
  return nullptr;
}

// Returns a place in `state.routes`, valid until the table changes, or nothing when no route fits.
// The longest matching prefix wins, and cost decides only between equal lengths: a /16 of cost 500
// beats a /0 of cost 10.
std::optional<std::size_t> BestRoute(const NetworkState& state, const SOCKADDR_INET& destination,
                                     const NET_LUID* only_on, const SOCKADDR_INET* source) {
  auto usable = [&](const AdapterState& a) {
    // A route counts only while its adapter is up and has the destination's family bound.
    if (a.oper_status != IfOperStatusUp || !FamilyBound(a, destination.si_family)) return false;
    if (only_on != nullptr && a.luid() != *only_on) return false;
    // A given source restricts the choice to adapters that hold that address; the unspecified
    // address asks for nothing.
    if (source == nullptr || IsUnspecified(*source)) return true;
    return std::any_of(a.unicast.begin(), a.unicast.end(),
                       [&](const UnicastAddress& u) { return SameAddress(u.address, *source); });
  };
  std::optional<std::size_t> best;
  // Below every real prefix length, so that a default route of length 0 can be the first match.
  int best_length = -1;
  ULONG64 best_cost = 0;
  for (std::size_t i = 0; i < state.routes.size(); ++i) {
    const RouteState& r = state.routes[i];
    if (!PrefixContains(r.destination, destination)) continue;
    const AdapterState* a = FindAdapterByLuid(state, r.luid);
    if (a == nullptr || !usable(*a)) continue;
    // Route metric plus interface metric: 256 on an interface of 25 costs 281 and loses to 5 on
    // one of 75, which costs 80. The sum is made in 64 bits, as two large 32-bit metrics could
    // overflow.
    ULONG64 cost = ULONG64{r.metric} + InterfaceMetric(*a, destination.si_family);
    int length = r.destination.PrefixLength;
    // The cost comparison is strict, so between equal routes the one earlier in the table stays.
    if (length > best_length || (length == best_length && cost < best_cost)) {
      best = i;
      best_length = length;
      best_cost = cost;
    }
  }
  return best;
}

}  // namespace vx::win::sim
