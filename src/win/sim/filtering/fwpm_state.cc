/*
 * Converts the filtering engine's providers and filters to and from one JSON document. Loading
 * gives LoadStateFile the path, the expected format and a callback that rebuilds both lists;
 * storing builds two arrays and writes the whole document, replacing what it held. Each writer and
 * its reader must agree on member names, because a reader's at() throws on a missing one. Nothing
 * here locks, so a caller that loads, changes and stores must keep others out in between.
 */
#include "win/sim/filtering/fwpm_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Stored in each document and expected on load, so raising it sets apart the files already
// written.
constexpr int kFormat = 1;

json GuidJson(const GUID& guid) { return GuidText(guid); }

json ProviderJson(const WfpProviderState& p) {
  return {{"key", GuidJson(p.key)},
          {"name", OptionalTextJson(p.name)},
          {"description", OptionalTextJson(p.description)},
          {"service_name", OptionalTextJson(p.service_name)},
          {"flags", p.flags}};
}

WfpProviderState ProviderFrom(const json& j) {
  return {.key = GuidFromJson(j.at("key")),
          .name = OptionalTextFromJson(j, "name"),
          .description = OptionalTextFromJson(j, "description"),
          .service_name = OptionalTextFromJson(j, "service_name"),
          .flags = j.at("flags").get<UINT32>()};
}

// A filter without a provider gets an explicit null, not a left-out member, since FilterFrom's
// at() would throw on a missing one.
json FilterJson(const WfpFilterState& f) {
  return {{"id", f.id},
          {"key", GuidJson(f.key)},
          {"name", OptionalTextJson(f.name)},
          {"description", OptionalTextJson(f.description)},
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
                   .key = GuidFromJson(j.at("key")),
                   .name = OptionalTextFromJson(j, "name"),
                   .description = OptionalTextFromJson(j, "description"),
                   .flags = j.at("flags").get<UINT32>(),
                   .layer_key = GuidFromJson(j.at("layer_key")),
                   .sublayer_key = GuidFromJson(j.at("sublayer_key")),
                   .condition_count = j.at("condition_count").get<UINT32>(),
                   .action_type = j.at("action_type").get<UINT32>(),
                   .action_key = GuidFromJson(j.at("action_key"))};
  // Handled apart from the initializer so that null leaves the optional empty instead of being
  // parsed as a GUID.
  if (!j.at("provider_key").is_null()) f.provider_key = GuidFromJson(j.at("provider_key"));
  return f;
}

}  // namespace

std::string LoadFiltering(const Machine& m, FilteringState* state) {
  return LoadStateFile(MachineFile(m, kFilteringFile), kFormat, state,
                       [](const json& doc, FilteringState& out) {
                         // Both lists must be present, if only as [], and are rebuilt in file
                         // order, so a round trip keeps the order of the objects.
                         for (const json& p : doc.at("providers"))
                           out.providers.push_back(ProviderFrom(p));
                         for (const json& f : doc.at("filters"))
                           out.filters.push_back(FilterFrom(f));
                       });
}

std::string StoreFiltering(const Machine& m, const FilteringState& state) {
  // Started as arrays, since an empty list would otherwise be written as null.
  json providers = json::array(), filters = json::array();
  for (const WfpProviderState& p : state.providers) providers.push_back(ProviderJson(p));
  for (const WfpFilterState& f : state.filters) filters.push_back(FilterJson(f));
  return WriteJsonFile(MachineFile(m, kFilteringFile),
                       {{"format", kFormat}, {"providers", providers}, {"filters", filters}});
}

}  // namespace vx::win::sim
