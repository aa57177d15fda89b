/*
 * Reads and writes the filtering engine's providers and filters as one JSON document. The readers
 * report bad data by throwing; LoadFiltering catches that in one place, empties the state and
 * returns a text that names the file. Storing builds both arrays and writes the document with the
 * format number that loading checks for. Nothing here locks, so a load, change and store must be
 * kept together by the caller.
 */
#include "win/sim/fwpm_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "win/sim/guid_text.h"
#include "win/sim/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

// Null stands for no text, which keeps it distinct from an empty string through a round trip.
json OptionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// The member has to exist: at() throws when it is missing, and get throws when it is neither null
// nor a string.
std::optional<std::string> OptionalTextFrom(const json& j, const char* key) {
  const json& v = j.at(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

json GuidJson(const GUID& guid) { return GuidText(guid); }

// Throws because a GUID has no value to spare for failure; the bad text goes into the message
// LoadFiltering returns.
GUID GuidFrom(const json& j) {
  auto guid = ParseGuid(j.get<std::string>());
  if (!guid) throw std::invalid_argument("not a GUID: " + j.get<std::string>());
  return *guid;
}

json ProviderJson(const WfpProviderState& p) {
  return {{"key", GuidJson(p.key)},
          {"name", OptionalText(p.name)},
          {"description", OptionalText(p.description)},
          {"service_name", OptionalText(p.service_name)},
          {"flags", p.flags}};
}

WfpProviderState ProviderFrom(const json& j) {
  return {.key = GuidFrom(j.at("key")),
          .name = OptionalTextFrom(j, "name"),
          .description = OptionalTextFrom(j, "description"),
          .service_name = OptionalTextFrom(j, "service_name"),
          .flags = j.at("flags").get<UINT32>()};
}

// Every member is written even when it has no value, with null for a missing provider key, because
// FilterFrom reads each with at().
json FilterJson(const WfpFilterState& f) {
  return {{"id", f.id},
          {"key", GuidJson(f.key)},
          {"name", OptionalText(f.name)},
          {"description", OptionalText(f.description)},
          {"flags", f.flags},
          {"provider_key", f.provider_key ? GuidJson(*f.provider_key) : json(nullptr)},
          {"layer_key", GuidJson(f.layer_key)},
          {"sublayer_key", GuidJson(f.sublayer_key)},
          {"condition_count", f.condition_count},
          {"action_type", f.action_type},
          {"action_key", GuidJson(f.action_key)}};
}

WfpFilterState FilterFrom(const json& j) {
  WfpFilterState f{.id = j.at("id").get<UINT64>(),
                   .key = GuidFrom(j.at("key")),
                   .name = OptionalTextFrom(j, "name"),
                   .description = OptionalTextFrom(j, "description"),
                   .flags = j.at("flags").get<UINT32>(),
                   .layer_key = GuidFrom(j.at("layer_key")),
                   .sublayer_key = GuidFrom(j.at("sublayer_key")),
                   .condition_count = j.at("condition_count").get<UINT32>(),
                   .action_type = j.at("action_type").get<UINT32>(),
                   .action_key = GuidFrom(j.at("action_key"))};
  // Left out of the initializer so that null keeps the optional empty and never reaches GuidFrom,
  // which would throw on it.
  if (!j.at("provider_key").is_null()) f.provider_key = GuidFrom(j.at("provider_key"));
  return f;
}

}  // namespace

// There are three outcomes besides success: a read error returns its text and leaves *state as it
// was, a missing file gives an empty state and no error, and a malformed document gives an empty
// state and an error.
std::string LoadFiltering(const Machine& m, FilteringState* state) {
  std::string path = MachineFile(m, kFilteringFile);
  JsonFile file = ReadJsonFile(path);
  if (!file.error.empty()) return file.error;
  *state = FilteringState{};
  if (!file.found) return {};
  try {
    // Checked before the lists, so a document of another format is refused by its number and not
    // by whichever member happens to differ.
    if (file.value.at("format").get<int>() != kFormat) {
      throw std::invalid_argument("unknown format");
    }
    // Objects go straight into *state, so if the third provider is malformed two are already
    // there; the handler below clears them, and callers never see half a document.
    for (const json& p : file.value.at("providers")) state->providers.push_back(ProviderFrom(p));
    for (const json& f : file.value.at("filters")) state->filters.push_back(FilterFrom(f));
  } catch (const std::exception& e) {
    *state = FilteringState{};
    return path + ": " + e.what();
  }
  return {};
}

std::string StoreFiltering(const Machine& m, const FilteringState& state) {
  // Without json::array() an empty list would be written as null.
  json providers = json::array(), filters = json::array();
  for (const WfpProviderState& p : state.providers) providers.push_back(ProviderJson(p));
  for (const WfpFilterState& f : state.filters) filters.push_back(FilterJson(f));
  return WriteJsonFile(MachineFile(m, kFilteringFile),
                       {{"format", kFormat}, {"providers", providers}, {"filters", filters}});
}

}  // namespace vx::win::sim
