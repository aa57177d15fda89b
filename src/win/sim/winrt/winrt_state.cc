/*
 * Turns a WinrtState into JSON and back, and answers lookups on the loaded copy. StoreWinrt writes
 * the whole state, so a change means load, alter, store, and a key added to one direction must be
 * added to the other. TakePlan alters only the copy in memory; its caller has to store the state
 * for the plan to stay taken.
 */
#include "win/sim/winrt/winrt_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

json PlanJson(const AsyncPlan& p) {
  return {{"kind", AsyncKindName(p.kind)}, {"delay_ms", p.delay_ms}, {"error_code", p.error_code}};
}

// `at` throws when a key is missing, so a plan needs all three. The kind is kept as a name, not as
// the enum's number.
AsyncPlan PlanFrom(const json& j) {
  return {.kind = AsyncKindFromName(j.at("kind").get<std::string>()),
          .delay_ms = j.at("delay_ms").get<std::int64_t>(),
          .error_code = j.at("error_code").get<HRESULT>()};
}

json ProfilesJson(const ProfileDeclarations& p) {
  return {{"default_delay_ms", p.default_delay_ms},
          {"delay_ms", p.delay_ms},
          {"listed_twice", p.listed_twice},
          {"without_network_adapter", p.without_network_adapter},
          {"internet_only", p.internet_only},
          {"connectivity", p.connectivity},
          {"names", p.names}};
}

ProfileDeclarations ProfilesFrom(const json& j) {
  return {.default_delay_ms = j.at("default_delay_ms").get<std::int64_t>(),
          .delay_ms = j.at("delay_ms").get<std::map<std::string, std::int64_t>>(),
          .listed_twice = j.at("listed_twice").get<std::vector<std::string>>(),
          .without_network_adapter = j.at("without_network_adapter").get<int>(),
          .internet_only = j.at("internet_only").get<std::vector<std::string>>(),
          .connectivity = j.at("connectivity").get<std::map<std::string, INT32>>(),
          .names = j.at("names").get<std::map<std::string, std::string>>()};
}

}  // namespace

std::optional<AsyncPlan> WinrtState::TakePlan(std::string_view label) {
  // The map's transparent std::less<> lets a string_view be looked up without building a string.
  auto it = async_plans.find(label);
  if (it == async_plans.end() || it->second.empty()) return std::nullopt;
  // Copied before the erase below destroys it. With two plans for a label, the first call returns
  // the older, the second returns the other and drops the label, and a third gets nullopt.
  AsyncPlan plan = it->second.front();
  it->second.erase(it->second.begin());
  if (it->second.empty()) async_plans.erase(it);
  return plan;
}

bool WinrtState::ClassRegistered(std::string_view class_name) const {
  // The comparison is exact, case included. With an empty list every class counts as registered.
  return std::none_of(unregistered_classes.begin(), unregistered_classes.end(),
                      [&](const std::string& c) { return c == class_name; });
}

std::string LoadWinrt(const Machine& m, WinrtState* state) {
  return LoadStateFile(
      MachineFile(m, kWinrtFile), kFormat, state, [](const json& doc, WinrtState& out) {
        out.package_full_name = OptionalTextFromJson(doc, "package_full_name");
        out.wifi_access = static_cast<WiFiAccessStatus>(doc.at("wifi_access").get<INT32>());
        out.unregistered_classes = doc.at("unregistered_classes").get<std::vector<std::string>>();
        // Plans are appended in file order, which is the order TakePlan uses them. A label with an
        // empty array gets no entry, since the map is touched only inside the inner loop.
        for (const auto& [label, plans] : doc.at("async_plans").items()) {
          for (const json& p : plans) out.async_plans[label].push_back(PlanFrom(p));
        }
        out.wifi_without_network_adapter =
            doc.at("wifi_without_network_adapter").get<std::vector<std::string>>();
        out.profiles = ProfilesFrom(doc.at("profiles"));
        // Read with a default, unlike the keys fetched with `at`: a file without this key loads as
        // 0.
        out.empty_status_tokens = doc.value("empty_status_tokens", 0);
      });
}

std::string StoreWinrt(const Machine& m, const WinrtState& state) {
  // Made an object at once, so that a state without plans is written as {} and not as null.
  json plans = json::object();
  for (const auto& [label, list] : state.async_plans) {
    json items = json::array();
    for (const AsyncPlan& p : list) items.push_back(PlanJson(p));
    plans[label] = items;
  }
  return WriteJsonFile(MachineFile(m, kWinrtFile),
                       {{"format", kFormat},
                        {"package_full_name", OptionalTextJson(state.package_full_name)},
                        {"wifi_access", static_cast<INT32>(state.wifi_access)},
                        {"unregistered_classes", state.unregistered_classes},
                        {"async_plans", plans},
                        {"wifi_without_network_adapter", state.wifi_without_network_adapter},
                        {"profiles", ProfilesJson(state.profiles)},
                        {"empty_status_tokens", state.empty_status_tokens}});
}

}  // namespace vx::win::sim
