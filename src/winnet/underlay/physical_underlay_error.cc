/*
 * Builds the underlay error and reads it back out of an error chain. The diagnostics travel as a
 * typed detail, and both readers look for that type rather than for the message text.
 */
#include "winnet/underlay/physical_underlay_error.h"

#include <memory>
#include <utility>

namespace vx::winnet {

std::vector<std::string> PhysicalUnderlayDiagnostics::RejectionReasons() const {
  std::vector<std::string> out;
  // The map is ordered by key, which gives the ascending order without a sort.
  for (const auto& [reason, count] : rejections) {
    if (count > 0) out.push_back(reason);
  }
  return out;
}

Error MakePhysicalUnderlayError(PhysicalUnderlayDiagnostics diagnostics, const Error& cause) {
  auto detail = std::make_shared<PhysicalUnderlayError>();
  detail->diagnostics = std::move(diagnostics);
  return WithDetail(std::move(detail), kPhysicalUnderlayUnavailable,
                    std::string(kPhysicalUnderlayUnavailable), cause);
}

std::string_view PhysicalUnderlayCodeOf(const Error& err) {
  return As<PhysicalUnderlayError>(err) != nullptr ? kPhysicalUnderlayUnavailable
                                                   : std::string_view();
}

std::optional<PhysicalUnderlayDiagnostics> PhysicalUnderlayDiagnosticsOf(const Error& err) {
  const PhysicalUnderlayError* e = As<PhysicalUnderlayError>(err);
  if (e == nullptr) return std::nullopt;
  return e->diagnostics;
}

}  // namespace vx::winnet
