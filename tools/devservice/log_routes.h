// The service's two log routes, answered by default the way the real
// service answers a well-formed upload. Tests script anything else over
// them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "devservice/service.h"

namespace vx::devservice {

inline constexpr const char* kEngineLogPath = "/log/engine";
inline constexpr const char* kFunnelLogPath = "/log/funnel";

// Sets the default answer of both routes on `service`.
void HostLogRoutes(Service& service);

// "/log/engine": 200 {"ok":true,"accepted":N,"rejected":0} with N the
// number of entries of the body's "events" array; 400 when the body is not
// a JSON object with such an array.
Responder AckEngineEvents();

// 200 {"ok":true,"accepted":<accepted>,"rejected":<rejected>}, whatever
// was sent: to answer with the wrong count.
ScriptedAnswer EngineAck(std::size_t accepted, std::size_t rejected = 0);

// How many entries the "events" array of a "/log/engine" body holds;
// nullopt when the body is not such an object.
std::optional<std::size_t> CountEngineEvents(const RecordedRequest& request);

// "/log/funnel": 200 {"ok":true,"n":N,"accepted":N,"inserted":N,
// "deduplicated":0,"rejected":0} with N the number of entries of the
// body's "events" array; 400 when the body is not such an object.
Responder AckFunnelEvents();

// The funnel acknowledgement with these counts, whatever was sent.
ScriptedAnswer FunnelAck(std::size_t n, std::size_t accepted, std::size_t inserted,
                         std::size_t deduplicated, std::size_t rejected = 0, bool ok = true);

// 429 Too Many Requests with the header "Retry-After: <retry_after>"
// (none when nullopt): delta-seconds or an HTTP-date.
ScriptedAnswer RateLimited(std::optional<std::string> retry_after);

}  // namespace vx::devservice
