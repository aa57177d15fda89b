// The debug line shows only while VX_DBG is set and not empty.
#include "winnet/debug_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/sim_machine.h"

namespace vx::winnet {
namespace {

// The environment belongs to the whole process, so TearDown clears the variable to keep it from
// reaching later tests.
class DebugLineTest : public vx::testing::SimMachineTest {
 protected:
  void TearDown() override { ::unsetenv("VX_DBG"); }

  // A null pointer removes the variable, while an empty string sets it to nothing; both must print
  // nothing.
  static std::string Printed(const char* vx_dbg) {
    if (vx_dbg != nullptr) {
      ::setenv("VX_DBG", vx_dbg, 1);
    } else {
      ::unsetenv("VX_DBG");
    }
    ::testing::internal::CaptureStderr();
    // The pieces are joined without separators, so the spaces are part of the arguments.
    Dbg("setIPEnableRouter(1): ", "Access is denied.", " code=", 5);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(DebugLineTest, PrintsOneLineOnlyWhileVxDbgHasAValue) {
  EXPECT_EQ(Printed("1"), "[ics-dbg] setIPEnableRouter(1): Access is denied. code=5\n");
  EXPECT_EQ(Printed("verbose"), "[ics-dbg] setIPEnableRouter(1): Access is denied. code=5\n");
  EXPECT_EQ(Printed(""), "");
  EXPECT_EQ(Printed(nullptr), "");
}

}  // namespace
}  // namespace vx::winnet
