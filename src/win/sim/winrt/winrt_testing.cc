/*
 * Edits the machine's stored runtime state on behalf of tests. Each setter hands a small change to
 * ChangeWinrt, which loads the whole state, applies the change and stores it, so earlier
 * declarations survive later ones. Setters that name an adapter first bring its GUID to the form
 * GuidText gives, because the state is searched by that text. They return true only once the state
 * is stored.
 */
#include "win/sim/winrt/winrt_testing.h"

#include <algorithm>
#include <cstdio>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/winrt/winrt_state.h"

namespace vx::win::sim {
namespace {

// Loads the runtime's state, applies `change`, stores it.
template <class F>
bool ChangeWinrt(F change) {
  Session s = OpenSession();
  if (s.error()) return false;
  WinrtState state;
  std::string err = LoadWinrt(s.machine(), &state);
  // The change is applied only to a state that loaded. Storing after a failed load would replace
  // the file's other declarations with defaults.
  if (err.empty()) {
    change(state);
    err = StoreWinrt(s.machine(), state);
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: %s\n", err.c_str());
  return err.empty();
}

}  // namespace

bool DeclareAsyncOutcomes(std::string_view label, const std::vector<AsyncOutcome>& outcomes) {
  return ChangeWinrt([&](WinrtState& state) {
    // New outcomes queue behind those still waiting for the label. An empty `outcomes` leaves at
    // most an empty entry, which TakePlan treats as none.
    auto& plans = state.async_plans[std::string(label)];
    for (const AsyncOutcome& o : outcomes) {
      plans.push_back({.kind = o.kind, .delay_ms = o.delay.count(), .error_code = o.error_code});
    }
  });
}

bool SetWiFiAccess(WiFiAccessStatus access) {
  return ChangeWinrt([&](WinrtState& state) { state.wifi_access = access; });
}

bool DeclareEmptyStatusTokens(int n) {
  // Replaces the count left from before, whereas AddProfilesWithoutNetworkAdapter adds to its own.
  return ChangeWinrt([&](WinrtState& state) { state.empty_status_tokens = n; });
}

bool SetPackageFullName(const std::optional<std::string>& name) {
  return ChangeWinrt([&](WinrtState& state) { state.package_full_name = name; });
}

bool UnregisterRuntimeClass(std::string_view class_name) {
  return ChangeWinrt(
      [&](WinrtState& state) { state.unregistered_classes.emplace_back(class_name); });
}

bool ListWiFiAdapterWithoutNetworkAdapter(std::string_view guid) {
  std::optional<GUID> parsed = ParseGuid(guid);
  if (!parsed) return false;
  // Stored through GuidText because ListWiFiAdapters looks for exactly that text; braces or upper
  // case in the argument would otherwise never match.
  return ChangeWinrt(
      [&](WinrtState& state) { state.wifi_without_network_adapter.push_back(GuidText(*parsed)); });
}

namespace {

// The adapter's key in the declarations; false for a text that is no GUID.
bool ProfileKey(std::string_view guid, std::string* key) {
  std::optional<GUID> parsed = ParseGuid(guid);
  if (!parsed) {
    std::fprintf(stderr, "vx sim: not a GUID: %s\n", std::string(guid).c_str());
    return false;
  }
  *key = GuidText(*parsed);
  return true;
}

std::int64_t DelayMs(std::optional<std::chrono::milliseconds> delay) {
  // The file has no null for a delay, so "never" becomes -1: nullopt gives -1, 0 ms gives 0, and
  // 250 ms gives 250.
  return delay ? delay->count() : -1;
}

}  // namespace

bool SetDefaultProfileDelay(std::optional<std::chrono::milliseconds> delay) {
  return ChangeWinrt([&](WinrtState& state) { state.profiles.default_delay_ms = DelayMs(delay); });
}

bool SetProfileDelay(std::string_view guid, std::optional<std::chrono::milliseconds> delay) {
  std::string key;
  // The && stops at a text that is no GUID, so the state is then neither loaded nor written.
  return ProfileKey(guid, &key) &&
         ChangeWinrt([&](WinrtState& state) { state.profiles.delay_ms[key] = DelayMs(delay); });
}

bool ListProfileTwice(std::string_view guid) {
  std::string key;
  return ProfileKey(guid, &key) &&
         ChangeWinrt([&](WinrtState& state) { state.profiles.listed_twice.push_back(key); });
}

bool AddProfilesWithoutNetworkAdapter(int n) {
  // Calls add up: 2 and then 3 make 5 such profiles.
  return ChangeWinrt([&](WinrtState& state) { state.profiles.without_network_adapter += n; });
}

bool ListProfileOnlyAsInternetProfile(std::string_view guid) {
  std::string key;
  return ProfileKey(guid, &key) &&
         ChangeWinrt([&](WinrtState& state) { state.profiles.internet_only.push_back(key); });
}

bool SetProfileConnectivity(std::string_view guid, NetworkConnectivityLevel level) {
  std::string key;
  return ProfileKey(guid, &key) &&
         ChangeWinrt([&](WinrtState& state) { state.profiles.connectivity[key] = level; });
}

bool SetProfileName(std::string_view guid, std::string_view name) {
  std::string key;
  return ProfileKey(guid, &key) &&
         ChangeWinrt([&](WinrtState& state) { state.profiles.names[key] = std::string(name); });
}

}  // namespace vx::win::sim
