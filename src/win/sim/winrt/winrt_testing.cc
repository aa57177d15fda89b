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
    auto& plans = state.async_plans[std::string(label)];
    for (const AsyncOutcome& o : outcomes) {
      plans.push_back({.kind = o.kind, .delay_ms = o.delay.count(), .error_code = o.error_code});
    }
  });
}

bool SetWiFiAccess(WiFiAccessStatus access) {
  return ChangeWinrt([&](WinrtState& state) { state.wifi_access = access; });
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
  return ChangeWinrt(
      [&](WinrtState& state) { state.wifi_without_network_adapter.push_back(GuidText(*parsed)); });
}

}  // namespace vx::win::sim
