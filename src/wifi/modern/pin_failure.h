// What a failed route-pin step tells telemetry: a normalised pin error
// code, the phase it failed in, what became of the journal, and the
// address family and interface kind of the route concerned. Pure but for
// the interface-kind question, which the caller answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/records.h"
#include "telemetry/event.h"

namespace vx::wifi {

// The error's text, and the modern error's cause after one space when it
// has one.
std::string ModernPinLocalDetail(const Error& err);

// A failed rollback was joined to the pin failure: some joined error in the
// chain has more than one member.
bool HasModernPinCleanupFailure(const Error& err);

// "route_rollback_failed", "route_create_failed", "route_verify_failed",
// "route_lookup_failed", "route_conflict", one of the backend's own prepare
// codes, else "unknown"; the first rule that holds.
std::string NormalizeModernPinErrorCode(const Error& err);

// "rollback", "verify", "update" or "create".
std::string ModernPinPhaseForError(std::string_view code, const Error& err);

// "clean" (no journal written, or left untouched), "rolled_back" or
// "failed".
std::string ModernPinJournalStatus(const Error& err);

// The route the failure concerns: the only one, the one whose endpoint the
// detail names, or the first when all share one interface and family.
std::optional<modernhotspot::PhysicalRoute> PinFailureRoute(
    const Error& err, const std::vector<modernhotspot::PhysicalRoute>& routes);

// The kind ("wifi", "ethernet", "other") of an interface index.
using InterfaceKindProbe = std::function<Result<std::string>(uint32_t index)>;

// "pin_phase", "pin_error_code", "journal_status", "interface_kind" and,
// with a route found, "address_family"; the kind stays "unknown" unless
// the probe answers one of the three without an error.
telemetry::Extra ModernPinFailureExtra(const Error& err,
                                       const std::vector<modernhotspot::PhysicalRoute>& routes,
                                       const InterfaceKindProbe& kind_probe);

}  // namespace vx::wifi
