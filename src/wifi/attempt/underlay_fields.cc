/*
 * Copies the diagnostics held by a physical-underlay error into a telemetry object, and leaves the
 * rejection keys out when there are no reasons.
 */
#include "wifi/attempt/underlay_fields.h"

#include <nlohmann/json.hpp>

#include "winnet/underlay/physical_underlay_error.h"

namespace vx::wifi {

telemetry::Extra UnderlayFailureFields(const Error& err) {
  telemetry::Extra out = telemetry::Extra::object();
  std::optional<winnet::PhysicalUnderlayDiagnostics> d = winnet::PhysicalUnderlayDiagnosticsOf(err);
  if (!d) return out;
  out["underlay_candidate_count"] = d->candidate_count;
  out["underlay_best_rejected"] = d->best_rejected;
  out["underlay_fallback_used"] = d->fallback_used;
  const std::vector<std::string> reasons = d->RejectionReasons();
  if (reasons.empty()) return out;
  nlohmann::json rejections = nlohmann::json::array();
  for (const std::string& reason : reasons) {
    // The reason list sets the order and the map supplies the count; a reason that the map lacks
    // is still sent, with count 0.
    const auto it = d->rejections.find(reason);
    rejections.push_back(
        {{"reason", reason}, {"count", it == d->rejections.end() ? 0 : it->second}});
  }
  out["underlay_reject_reasons"] = reasons;
  out["underlay_rejections"] = std::move(rejections);
  return out;
}

}  // namespace vx::wifi
