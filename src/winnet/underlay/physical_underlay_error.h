// The one failure of the physical-underlay selection, whatever went wrong:
// code and text "physical_underlay_unavailable", the rejections counted by
// reason, and the collection failure (if any) as its cause.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vx::winnet {

inline constexpr std::string_view kPhysicalUnderlayUnavailable = "physical_underlay_unavailable";

struct PhysicalUnderlayDiagnostics {
  // Candidates whose route matched the endpoint and were then rejected.
  int candidate_count = 0;
  // Windows' own best route was one of them.
  bool best_rejected = false;
  // Always false: the selection has no fallback.
  bool fallback_used = false;
  // Every candidate once under its reason, "route_not_matching" included.
  std::map<std::string, int, std::less<>> rejections;

  // The reasons counted above 0, in ascending byte order.
  std::vector<std::string> RejectionReasons() const;
  friend bool operator==(const PhysicalUnderlayDiagnostics&,
                         const PhysicalUnderlayDiagnostics&) = default;
};

struct PhysicalUnderlayError : ErrorDetail {
  PhysicalUnderlayDiagnostics diagnostics;
};

// The collection failure, if any, is the error's cause().
Error MakePhysicalUnderlayError(PhysicalUnderlayDiagnostics diagnostics, const Error& cause = {});

// "physical_underlay_unavailable" when such an error is in the chain, else "".
std::string_view PhysicalUnderlayCodeOf(const Error& err);
// The diagnostics of the first such error in the chain.
std::optional<PhysicalUnderlayDiagnostics> PhysicalUnderlayDiagnosticsOf(const Error& err);

}  // namespace vx::winnet
