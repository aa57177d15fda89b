// Most of the program includes the reporter; its public headers must not
// drag the JSON library into every file that records an event.
#include "telemetry/client_log_bridge.h"
#include "telemetry/event.h"
#include "telemetry/reporter.h"
#include "telemetry/span.h"

#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "a public telemetry header includes <nlohmann/json.hpp>"
#endif

#include <gtest/gtest.h>

namespace vx::telemetry {
namespace {

TEST(PublicHeadersTest, EventsCanBeRecordedWithoutTheJsonLibrary) {
  const Reporter r;
  r.Emit("engine_start", kResultOk, "", "", std::chrono::milliseconds(3));
  r.EmitForScope(r.CaptureScope(), "engine_start", kResultOk, "", "", {});
  Span span = r.Begin("engine_start");
  span.Fail("engine_start_failed", MakeError("boom"));
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace vx::telemetry
