// The attempt step an engine failure names.
#include "wifi/attempt/engine_step.h"

#include <gtest/gtest.h>

#include "engine/up_error.h"

namespace vx::wifi {
namespace {

TEST(EngineStepTest, OwnCodesNameThemselvesAndTheRestIsTheDataplane) {
  for (const char* code : {"engine_local", "fetch_config", "tun_conflict", "port_conflict"}) {
    // The added "start" wrapper shows that the code is looked for inside wrapped errors.
    EXPECT_EQ(EngineStepFor(Wrap(engine::MakeUpError(code, MakeError("x")), "start")), code);
  }
  EXPECT_EQ(EngineStepFor(engine::MakeUpError("no_usable_node", MakeError("x"))), "dataplane");
  // Having the text "fetch_config" as its code is not enough; the error must be an engine error.
  EXPECT_EQ(EngineStepFor(MakeError("fetch_config", "not an engine error")), "dataplane");
  // An empty Error also gives "dataplane".
  EXPECT_EQ(EngineStepFor(Error()), "dataplane");
}

}  // namespace
}  // namespace vx::wifi
