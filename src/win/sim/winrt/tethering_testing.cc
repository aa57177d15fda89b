/*
 * Lets tests set up and inspect the hotspot through the stored state, so that other processes see
 * each change. Most setters hand a small edit to ChangeTethering, which opens a session, reads the
 * settled state, applies the edit and stores it. TurnOnForeignHotspot does these steps itself
 * because it also needs the network, and HotspotNow only reads.
 */
#include "win/sim/winrt/tethering_testing.h"

#include <cstdio>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/network/network_state.h"
#include "win/sim/winrt/tethering_state.h"

namespace vx::win::sim {
namespace {

// The session stays open from read to store, so the edit applies to the state just read. A change
// that returns false abandons the edit without a message, though settling may already have been
// stored.
template <class F>
bool ChangeTethering(F change) {
  Session s = OpenSession();
  if (s.error()) return false;
  TetheringState state;
  std::string err = ReadTethering(s.machine(), &state);
  if (err.empty() && !change(state)) return false;
  if (err.empty()) err = StoreTethering(s.machine(), state);
  if (!err.empty()) std::fprintf(stderr, "vx sim: tethering: %s\n", err.c_str());
  return err.empty();
}

std::optional<GUID> Guid(std::string_view text) {
  std::optional<GUID> g = ParseGuid(text);
  // The view is copied to a string because %s needs a terminating null, which a string_view need
  // not have.
  if (!g) std::fprintf(stderr, "vx sim: not a GUID: %s\n", std::string(text).c_str());
  return g;
}

std::vector<TetheringResult> Results(const std::vector<TetheringAnswer>& answers) {
  std::vector<TetheringResult> out;
  for (const TetheringAnswer& a : answers) {
    // Filled by position, so TetheringAnswer and TetheringResult must keep their fields in the
    // same order.
    out.push_back({a.status, a.message, a.stays_in_transition});
  }
  return out;
}

}  // namespace

bool SetTetheringDelays(std::chrono::milliseconds start, std::chrono::milliseconds stop) {
  return ChangeTethering([&](TetheringState& t) {
    t.start_delay_ms = start.count();
    t.stop_delay_ms = stop.count();
    return true;
  });
}

bool DeclareTetheringStarts(const std::vector<TetheringAnswer>& answers) {
  return ChangeTethering([&](TetheringState& t) {
    // Appends to what earlier calls declared: one answer, then two more, leaves three in that
    // order.
    for (TetheringResult& r : Results(answers)) t.next_starts.push_back(std::move(r));
    return true;
  });
}

bool DeclareTetheringStops(const std::vector<TetheringAnswer>& answers) {
  return ChangeTethering([&](TetheringState& t) {
    for (TetheringResult& r : Results(answers)) t.next_stops.push_back(std::move(r));
    return true;
  });
}

bool DeclareConfiguredBand(TetheringWiFiBand band) {
  return ChangeTethering([&](TetheringState& t) {
    // There is one slot, so a second declaration before it is used replaces the first.
    t.next_configure_band = band;
    return true;
  });
}

bool DeclareSsidAfterStart(std::string_view ssid) {
  return ChangeTethering([&](TetheringState& t) {
    // The read before this edit settles starts already due, so those do not take the SSID; a start
    // still in flight will.
    t.ssid_after_start = std::string(ssid);
    return true;
  });
}

bool RemoveBandInterface() {
  return ChangeTethering([&](TetheringState& t) {
    t.band_interface = false;
    return true;
  });
}

bool SetSupportedBands(const std::vector<TetheringWiFiBand>& bands) {
  return ChangeTethering([&](TetheringState& t) {
    // Replaces the whole list, defaults included.
    t.supported_bands.assign(bands.begin(), bands.end());
    return true;
  });
}

bool SetTetheringCapability(std::string_view adapter_guid, TetheringCapability capability) {
  std::optional<GUID> g = Guid(adapter_guid);
  // A bad GUID stops here, before a session is opened. The key is written out again from the
  // parsed GUID, so it has GuidText's spelling whatever the caller typed.
  return g && ChangeTethering([&](TetheringState& t) {
           t.capability[GuidText(*g)] = capability;
           return true;
         });
}

// Takes effect at once, with no operation in flight and no change to the start count; passphrase
// and band stay as configured. The profile's adapter must be up in the network, or the next read
// turns the hotspot off again.
bool TurnOnForeignHotspot(std::string_view ssid, std::string_view profile_guid,
                          std::string_view adapter_guid) {
  std::optional<GUID> profile = Guid(profile_guid), adapter = Guid(adapter_guid);
  if (!profile || !adapter) return false;
  Session s = OpenSession();
  if (s.error()) return false;
  NetworkState net;
  if (ReadNetwork(s.machine(), &net) != 0) return false;
  TetheringState t;
  std::string err = ReadTethering(s.machine(), &t);
  if (err.empty()) {
    t.state = TetheringOperationalState_On;
    t.foreign = true;
    t.config.ssid = std::string(ssid);
    // Otherwise an SSID left from an earlier start would hide the one just set, since SsidNow
    // prefers it.
    t.reported_ssid.reset();
    t.profile = profile;
    t.adapter = adapter;
    // The ids are chosen once, against the adapters now in the network, and reused whenever the
    // hotspot comes on again.
    if (!t.virtual_adapter) {
      t.virtual_adapter = VirtualAdapterIds{NewGuid(), NextInterfaceIndex(net),
                                            NextLuidIndex(net, IF_TYPE_IEEE80211)};
    }
    err = StoreTethering(s.machine(), t);
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: tethering: %s\n", err.c_str());
  return err.empty();
}

bool PutHotspotInTransition(std::optional<std::chrono::milliseconds> how_long) {
  return ChangeTethering([&](TetheringState& t) {
    // Stored as a point on the clock, not a length: 500 ms asked for at 10000 ends at 10500. The
    // on/off state beneath is untouched and shows again afterwards.
    t.foreign_transition_until = how_long ? SteadyMillis() + how_long->count() : -1;
    return true;
  });
}

bool SetHotspotClients(const std::vector<std::string>& macs) {
  return ChangeTethering([&](TetheringState& t) {
    // Replaces the earlier list, whether the hotspot is on or off.
    t.clients = macs;
    return true;
  });
}

std::optional<HotspotView> HotspotNow() {
  Session s = OpenSession();
  if (s.error()) return std::nullopt;
  TetheringState t;
  // Reading settles first, so the view shows operations that have come due, and the file may be
  // rewritten. An empty result means the read failed, not that the hotspot is off.
  if (std::string err = ReadTethering(s.machine(), &t); !err.empty()) {
    std::fprintf(stderr, "vx sim: tethering: %s\n", err.c_str());
    return std::nullopt;
  }
  return HotspotView{.state = static_cast<TetheringOperationalState>(t.OperationalStateNow()),
                     .ssid = t.SsidNow(),
                     .passphrase = t.config.passphrase,
                     .band = static_cast<TetheringWiFiBand>(t.config.band),
                     .profile = t.profile ? GuidText(*t.profile) : "",
                     .adapter = t.adapter ? GuidText(*t.adapter) : "",
                     .foreign = t.foreign,
                     .starts = t.starts,
                     .stops = t.stops,
                     .configures = t.configures};
}

}  // namespace vx::win::sim
