/*
 * Derives telemetry fields from a failed pin step, mostly by searching the error's text for known
 * fragments. ModernPinFailureExtra drives the rest: it normalises the code first, because the
 * phase is chosen from that code, then adds the journal status and, if a single route can stand
 * for the failure, its address family and interface kind. The order of the text rules matters,
 * since one text can match several of them.
 */
#include "wifi/modern/pin_failure.h"

#include <array>

#include "base/text.h"
#include "modernhotspot/op_error.h"
#include "winnet/wifi_hardware.h"

namespace vx::wifi {
namespace {

using modernhotspot::ErrorCodeValue;

// The comparison is case-sensitive. Callers pass text already lowered by ToLowerAscii, so an ASCII
// needle with a capital letter would never match.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

std::string OpCode(const Error& err) {
  const modernhotspot::OpError* op = modernhotspot::FirstOpError(err);
  return op ? op->code.str() : std::string();
}

// Codes of the backend's own that name a pin failure well enough.
constexpr std::array kOwnPrepareCodes = {
    modernhotspot::kCodeAttemptActive,     modernhotspot::kCodeJournalFailed,
    modernhotspot::kCodePrepareFailed,     modernhotspot::kCodeInvalidRequest,
    modernhotspot::kCodeFeatureDisabled,   modernhotspot::kCodeJournalConflict,
    modernhotspot::kCodeFeatureGateFailed, modernhotspot::kCodePrepareResultInvalid};

// Refused before any pin or journal was written, or with the journal left
// as it was.
constexpr std::array kCleanJournalCodes = {
    modernhotspot::kCodeAttemptActive, modernhotspot::kCodeInvalidRequest,
    modernhotspot::kCodeFeatureDisabled, modernhotspot::kCodeJournalConflict,
    modernhotspot::kCodeFeatureGateFailed};

template <size_t N>
bool In(std::string_view code, const std::array<ErrorCodeValue, N>& set) {
  for (const ErrorCodeValue& v : set) {
    if (v.text == code) return true;
  }
  return false;
}

}  // namespace

std::string ModernPinLocalDetail(const Error& err) {
  std::string detail = err.text();
  const modernhotspot::OpError* op = modernhotspot::FirstOpError(err);
  if (op && op->cause) detail += " " + op->cause.text();
  return detail;
}

bool HasModernPinCleanupFailure(const Error& err) {
  if (!err) return false;
  // Join drops the members that are no failure: a second member is one.
  if (err.parts().size() > 1) return true;
  // A join may sit below a wrapper or inside a join with a single member, so both ways down are
  // searched; the recursion ends at an empty error. A pin error joined with a rollback error has
  // two parts and gives true, while the same pin error joined with a success has one and does not
  // count by itself.
  if (HasModernPinCleanupFailure(err.cause())) return true;
  for (const Error& part : err.parts()) {
    if (HasModernPinCleanupFailure(part)) return true;
  }
  return false;
}

std::string NormalizeModernPinErrorCode(const Error& err) {
  if (HasModernPinCleanupFailure(err)) return "route_rollback_failed";
  const std::string detail = ToLowerAscii(ModernPinLocalDetail(err));
  // Tested before the create rule: a text that names both CreateIpForwardEntry2 and
  // DeleteIpForwardEntry2 is reported as a failed rollback, the outcome that may leave a route
  // behind.
  if (ContainsAny(detail, {"deleteipforwardentry2", "release result"})) {
    return "route_rollback_failed";
  }
  if (ContainsAny(detail, {"createipforwardentry2"})) return "route_create_failed";
  if (ContainsAny(detail, {"getbestinterface", "getbestroute", "未生效", "ownership signature",
                           "创建后不存在"})) {
    return "route_verify_failed";
  }
  if (ContainsAny(detail, {"getipforwardentry2"})) return "route_lookup_failed";
  if (ContainsAny(detail, {"其它配置占用", "already exists"})) return "route_conflict";
  // The backend's own code comes last because the text is more exact: a kCodePrepareFailed error
  // whose cause names CreateIpForwardEntry2 gives "route_create_failed", and the plain code is
  // used only when no fragment matched.
  const std::string code = OpCode(err);
  if (In(code, kOwnPrepareCodes)) return code;
  return "unknown";
}

// Expects the code from NormalizeModernPinErrorCode, not the raw backend code. The remaining
// codes, such as "route_conflict", are split by the text into "update" and "create".
std::string ModernPinPhaseForError(std::string_view code, const Error& err) {
  if (code == "route_rollback_failed") return "rollback";
  if (code == "route_verify_failed" || code == modernhotspot::kCodePrepareResultInvalid.text) {
    return "verify";
  }
  const std::string detail = ToLowerAscii(ModernPinLocalDetail(err));
  if (ContainsAny(detail, {"transition", "pins_active"})) return "update";
  return "create";
}

std::string ModernPinJournalStatus(const Error& err) {
  const std::string code = OpCode(err);
  if (In(code, kCleanJournalCodes)) return "clean";
  // Uses the raw backend code, since the normalised one may already have been replaced by a route
  // code. These two codes count as rolled back unless the error shows a failed rollback.
  if (code == modernhotspot::kCodePrepareFailed.text ||
      code == modernhotspot::kCodePrepareResultInvalid.text) {
    const bool rollback_failed = NormalizeModernPinErrorCode(err) == "route_rollback_failed" ||
                                 HasModernPinCleanupFailure(err);
    return rollback_failed ? "failed" : "rolled_back";
  }
  // Covers every other code, kCodeJournalFailed among them, and an error with no modern backend
  // error in its chain.
  return "failed";
}

std::optional<modernhotspot::PhysicalRoute> PinFailureRoute(
    const Error& err, const std::vector<modernhotspot::PhysicalRoute>& routes) {
  if (routes.empty()) return std::nullopt;
  if (routes.size() == 1) return routes.front();
  // Not lowered here, because it is searched for endpoints exactly as ToString prints them. The
  // first route that matches wins.
  const std::string detail = ModernPinLocalDetail(err);
  for (const modernhotspot::PhysicalRoute& route : routes) {
    if (detail.find(route.endpoint.ToString()) != std::string::npos) return route;
  }
  // With no endpoint named, the first route may stand for the others only if the reported fields
  // would be the same. Two IPv4 routes on interface 12 give the first; one on 12 and one on 15
  // give none. Unmap makes an IPv4-mapped IPv6 endpoint count as IPv4.
  const modernhotspot::PhysicalRoute& first = routes.front();
  for (const modernhotspot::PhysicalRoute& route : routes) {
    if (route.interface_index != first.interface_index ||
        route.endpoint.Unmap().Is4() != first.endpoint.Unmap().Is4()) {
      return std::nullopt;
    }
  }
  return first;
}

telemetry::Extra ModernPinFailureExtra(const Error& err,
                                       const std::vector<modernhotspot::PhysicalRoute>& routes,
                                       const InterfaceKindProbe& kind_probe) {
  const std::string code = NormalizeModernPinErrorCode(err);
  telemetry::Extra fields = {{"pin_phase", ModernPinPhaseForError(code, err)},
                             {"pin_error_code", code},
                             {"journal_status", ModernPinJournalStatus(err)},
                             {"interface_kind", winnet::kInterfaceKindUnknown}};
  std::optional<modernhotspot::PhysicalRoute> route = PinFailureRoute(err, routes);
  if (!route) return fields;
  fields["address_family"] = route->endpoint.Unmap().Is4() ? "ipv4" : "ipv6";
  // An empty probe is allowed: the address family is still reported and the kind stays unknown.
  if (kind_probe) {
    Result<std::string> kind = kind_probe(route->interface_index);
    if (kind.ok() &&
        (*kind == winnet::kInterfaceKindWifi || *kind == winnet::kInterfaceKindEthernet ||
         *kind == winnet::kInterfaceKindOther)) {
      fields["interface_kind"] = *kind;
    }
  }
  return fields;
}

}  // namespace vx::wifi
