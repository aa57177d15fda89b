/*
 * Builds the refusal error around a ForeignTunError record and reads the code or report back out
 * of an error chain.
 */
#include "winnet/tun/foreign_tun_error.h"

#include <memory>
#include <string>

namespace vx::winnet {

Error MakeForeignTunError(ForeignTunCode code, ForeignTunReport report, const Error& cause) {
  std::string_view name = ForeignTunCodeName(code);
  // A code from outside the list still refuses, as the one that says least.
  if (name.empty()) {
    code = ForeignTunCode::kOwnerUnknown;
    name = ForeignTunCodeName(code);
  }
  // The name is passed twice, as the stable code and as the text; the record takes over the
  // report.
  return WithDetail(std::make_shared<ForeignTunError>(code, std::move(report)), name,
                    std::string(name), cause);
}

std::optional<ForeignTunCode> ForeignTunCodeOf(const Error& err) {
  const ForeignTunError* record = As<ForeignTunError>(err);
  if (record == nullptr) return std::nullopt;
  return record->code;
}

std::optional<ForeignTunReport> ForeignTunReportOf(const Error& err) {
  const ForeignTunError* record = As<ForeignTunError>(err);
  if (record == nullptr) return std::nullopt;
  // Copied out, so the result outlives the error.
  return record->report;
}

}  // namespace vx::winnet
