// The refusal of a start because of a foreign VPN or TUN adapter: the
// inspection's code and report ride on the error, whose text and stable
// code are that code; the cause is reached by unwrapping. The stale-TUN
// cleanup refuses with the same record.
#pragma once

#include <optional>

#include "base/error.h"
#include "winnet/tun/foreign_tun_types.h"

namespace vx::winnet {

class ForeignTunError final : public ErrorDetail {
 public:
  ForeignTunError(ForeignTunCode code, ForeignTunReport report)
      : code(code), report(std::move(report)) {}
  const ForeignTunCode code;
  const ForeignTunReport report;
};

// `cause` may be empty.
Error MakeForeignTunError(ForeignTunCode code, ForeignTunReport report, const Error& cause = {});

// Of the first ForeignTunError in the chain; nothing when there is none.
std::optional<ForeignTunCode> ForeignTunCodeOf(const Error& err);
std::optional<ForeignTunReport> ForeignTunReportOf(const Error& err);

}  // namespace vx::winnet
