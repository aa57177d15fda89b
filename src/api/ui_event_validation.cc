/*
 * Checks a UI event against the catalogue: ValidateUIEvent finds the row by name, and
 * ValidateAttrs holds the attributes to that row's rules, returning an empty Error when they pass.
 */
#include "api/ui_event_validation.h"

namespace vx::api {

Error ValidateAttrs(const nlohmann::json& attributes, const telemetry::FunnelChecks& required,
                    const telemetry::FunnelChecks& optional) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json& attrs = attributes.is_null() ? kNone : attributes;
  if (!attrs.is_object()) return MakeError(std::string(kAttributeCountMismatch));
  // With two required and one optional rule, 2 or 3 attributes pass. The count alone proves
  // little: three may still lack a required key, which the next loop finds.
  if (attrs.size() < required.size() || attrs.size() > required.size() + optional.size()) {
    return MakeError(std::string(kAttributeCountMismatch));
  }
  for (const auto& [key, check] : required) {
    auto it = attrs.find(key);
    if (it == attrs.end() || !check(*it)) return MakeError(std::string(kInvalidRequiredAttribute));
  }
  for (const auto& [key, value] : attrs.items()) {
    // Required keys have passed their check already; a key in neither set is refused here.
    if (required.contains(key)) continue;
    auto rule = optional.find(key);
    if (rule == optional.end() || !rule->second(value)) {
      return MakeError(std::string(kInvalidOptionalAttribute));
    }
  }
  return {};
}

Error ValidateUIEvent(std::string_view name, const nlohmann::json& attributes) {
  for (const telemetry::FunnelRow& row :
       telemetry::FunnelCatalogue().first(telemetry::kUIEventRows)) {
    if (row.name == name) return ValidateAttrs(attributes, row.required, row.optional);
  }
  return MakeError(std::string(kUnsupportedUIEvent));
}

}  // namespace vx::api
