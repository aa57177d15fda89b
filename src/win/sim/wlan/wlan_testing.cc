/*
 * Edits and reads the simulated machine's WLAN state on behalf of tests. Setters check their input
 * first, then pass a small change function to one shared helper that opens a session, loads the
 * state, applies the change and stores the result. Queries load a copy the same way and pick
 * values from it. Nothing is cached here, so each call sees what the machine holds at that moment.
 */
#include "win/sim/wlan/wlan_testing.h"

#include <cstdio>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_state.h"

namespace vx::win::sim {
namespace {

// `change` edits a loaded copy and returns whether to keep it. On false nothing is stored, and
// `change` has to report the reason itself, since only load and store errors are printed here. The
// session stays open from load to store.
template <class F>
bool ChangeWlan(F change) {
  Session s = OpenSession();
  if (s.error()) return false;
  WlanState state;
  std::string err = LoadWlan(s.machine(), &state);
  if (err.empty() && !change(state)) return false;
  if (err.empty()) err = StoreWlan(s.machine(), state);
  if (!err.empty()) std::fprintf(stderr, "vx sim: wlan: %s\n", err.c_str());
  return err.empty();
}

std::optional<WlanState> ReadWlan() {
  Session s = OpenSession();
  if (s.error()) return std::nullopt;
  WlanState state;
  std::string err = LoadWlan(s.machine(), &state);
  if (!err.empty()) {
    std::fprintf(stderr, "vx sim: wlan: %s\n", err.c_str());
    return std::nullopt;
  }
  return state;
}

// The trailing %c detects leftover text: "0a:1b:2c:3d:4e:5f" converts exactly 6 items, the same
// text with one more character converts 7, and a short address fewer than 6. Only 6 is accepted.
std::optional<std::array<std::uint8_t, 6>> ParseMac(const std::string& text) {
  std::array<std::uint8_t, 6> mac{};
  unsigned b[6];
  char tail;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6) {
    return std::nullopt;
  }
  for (int i = 0; i < 6; ++i) mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
  return mac;
}

// The interface with `guid`, changed by `change`.
template <class F>
bool ChangeWlanInterface(std::string_view guid, F change) {
  std::optional<GUID> wanted = ParseGuid(guid);
  return wanted && ChangeWlan([&](WlanState& state) {
           for (WlanInterfaceState& i : state.interfaces) {
             if (i.guid != *wanted) continue;
             change(i);
             return true;
           }
           // Returning false makes ChangeWlan skip the store.
           std::fprintf(stderr, "vx sim: no WLAN interface %s\n", std::string(guid).c_str());
           return false;
         });
}

}  // namespace

bool SetWlanRadioState(std::string_view guid, const std::vector<PhyRadioSpec>& phys) {
  return ChangeWlanInterface(guid, [&](WlanInterfaceState& i) {
    i.phys.clear();
    for (const PhyRadioSpec& p : phys) i.phys.push_back({p.software, p.hardware});
    // Raw bytes set earlier would otherwise still be handed over instead of these entries.
    i.radio_bytes.reset();
  });
}

bool SetWlanRadioBytes(std::string_view guid, std::string bytes) {
  return ChangeWlanInterface(guid,
                             [&](WlanInterfaceState& i) { i.radio_bytes = std::move(bytes); });
}

bool AddWlanInterface(const WlanInterfaceSpec& spec) {
  // Settled before the state is loaded, so a malformed GUID changes nothing.
  std::optional<GUID> guid = spec.guid.empty() ? NewGuid() : ParseGuid(spec.guid);
  if (!guid) {
    std::fprintf(stderr, "vx sim: not a GUID: %s\n", spec.guid.c_str());
    return false;
  }
  return ChangeWlan([&](WlanState& state) {
    WlanInterfaceState& i = state.interfaces.emplace_back();
    i.guid = *guid;
    i.description = spec.description;
    i.state = spec.state;
    return true;
  });
}

bool SetHostedNetwork(const HostedNetworkSpec& spec) {
  // All peers are parsed before the state is touched: one bad address rejects the whole spec and
  // keeps the old peers.
  std::vector<HostedPeerState> peers;
  for (const HostedPeerSpec& p : spec.peers) {
    auto mac = ParseMac(p.mac);
    if (!mac) {
      std::fprintf(stderr, "vx sim: not a MAC address: %s\n", p.mac.c_str());
      return false;
    }
    peers.push_back({.mac = *mac, .auth_state = p.auth_state});
  }
  return ChangeWlan([&](WlanState& state) {
    state.hosted.supported = spec.supported;
    state.hosted.state = spec.state;
    state.hosted.peers = std::move(peers);
    return true;
  });
}

bool MakeHostedNetworkReady() {
  // Stops at the first step that fails, and steps already stored are not undone. Each successful
  // call adds another interface.
  return SetService({.name = "WlanSvc", .state = SERVICE_RUNNING}) && AddWlanInterface() &&
         SetHostedNetwork({});
}

bool FailWlanCall(std::string_view function, DWORD code, DWORD reason, int count) {
  return ChangeWlan([&](WlanState& state) {
    // Appended, so outcomes declared earlier for the same function stay ahead of this one.
    state.outcomes.push_back(
        {.function = std::string(function), .code = code, .reason = reason, .count = count});
    return true;
  });
}

std::optional<HostedNetworkSettings> HostedNetworkSettingsOf() {
  std::optional<WlanState> state = ReadWlan();
  if (!state) return std::nullopt;
  const HostedNetworkState& h = state->hosted;
  return HostedNetworkSettings{.initialized = h.initialized,
                               .ssid = h.ssid,
                               .max_peers = h.max_peers,
                               .key = h.key,
                               .passphrase = h.passphrase,
                               .persistent = h.persistent,
                               .enabled = h.enabled,
                               .state = h.state};
}

int WlanCallCount(std::string_view function) {
  std::optional<WlanState> state = ReadWlan();
  // An unreadable state gives 0, the same as a function with no recorded calls.
  if (!state) return 0;
  auto it = state->calls.find(function);
  return it == state->calls.end() ? 0 : it->second;
}

}  // namespace vx::win::sim
