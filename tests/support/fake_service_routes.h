// The service's own routes, answered by default the way the real service
// answers a well-formed request. Tests script anything else over them.
#pragma once

#include <cstddef>
#include <optional>

#include "support/fake_service.h"

namespace vx::testing {

inline constexpr const char* kEngineLogPath = "/log/engine";

// Sets the default answer of every route below on `service`.
void HostServiceRoutes(FakeService& service);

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

}  // namespace vx::testing
