// Host routes to the proxy endpoints through the physical interface, kept
// for the life of one attempt. Every row the program creates carries the
// attempt's ownership mark in its metric (with protocol "network
// management" and origin "manual"); only such a row is ever adopted,
// counted as ours or deleted. A row to the same endpoint and gateway that
// lacks the mark belongs to someone else and is never touched. The rows
// are named by the interface as it is now, resolved from the pin's GUID,
// so a pin journaled before a restart is found after a re-index. Every
// check reads the table back rather than trusting its own writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "modernhotspot/records.h"
#include "modernhotspot/winrt/interface_identity.h"
#include "win/iphlpapi.h"

namespace vx::modernhotspot::winrt {

// 1000 plus the first four bytes (big-endian) of SHA-256 over the
// lower-case attempt identifier, modulo 9000: the one derivation every
// writer and comparer uses.
std::uint32_t OwnershipMark(std::string_view attempt_id);
bool OwnedBy(const win::MIB_IPFORWARD_ROW2& row, std::string_view attempt_id);

// The pin's interface now: the journaled GUID resolved afresh; the
// journaled LUID and index need only be non-zero. `interface_gone`, when
// given, is set when the GUID names no interface any more.
Result<InterfaceIdentity> ResolveCurrentPinIdentity(const RoutePin& pin, bool* interface_gone);

// The pin's row on the interface as it is now; `metric` 0 builds a lookup
// key, the mark a row to create.
Result<win::MIB_IPFORWARD_ROW2> BuildPinRow(const RoutePin& pin, std::uint32_t metric);
// The existing row in full, or nothing when there is none.
Result<std::optional<win::MIB_IPFORWARD_ROW2>> GetPinRow(const RoutePin& pin);

// Creates (or adopts an owned) row, proves it ours and in force.
Error ApplyPin(const RoutePin& pin, std::string_view attempt_id);
// In order; on a failure the pins before it are removed again (the failing
// one is left for the caller's release).
Error ApplyPins(const std::vector<RoutePin>& pins, std::string_view attempt_id);
Error VerifyOwnedPin(const RoutePin& pin, std::string_view attempt_id);
// The system routes the endpoint through the pin's interface and gateway.
Error VerifyEffectivePin(const RoutePin& pin);
// Every pin owned and in force; the first failure.
Error VerifyPins(const std::vector<RoutePin>& pins, std::string_view attempt_id);
// No pin has a row yet, whoever made it.
Error InspectPinsAbsent(const std::vector<RoutePin>& pins);
// A missing row, and a pin whose interface is gone (Windows deleted its
// routes with it), count as removed; a foreign row is refused and stays.
Error RemovePin(const RoutePin& pin, std::string_view attempt_id);
// Every pin, going on after failures, which come back joined.
Error RemovePins(const std::vector<RoutePin>& pins, std::string_view attempt_id);

}  // namespace vx::modernhotspot::winrt
