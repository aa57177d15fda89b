// A user's reset while a connection is up takes it down first, as a
// disconnect would; a Mobile Hotspot or gateway teardown that fails
// refuses the reset with every journal left for the next try.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/data_folder.h"
#include "wifi/support/controller_fixture.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This one journal is the witness for the journal steps: still on disk means that the reset
// stopped before them, gone means that they ran.
inline constexpr const char* kBypassPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\bypass-router-state.json";

// One row of the table: how the connection is brought up, what its teardown returns, and the reset
// error and status expected afterwards.
struct LiveCase {
  const char* name;
  const char* backend;         // the backend mode
  const char* mode;            // the connection mode
  const char* teardown_error;  // "" for a clean teardown
  const char* reset_error;     // "" for a reset that passes
  const char* state;
  const char* step;
  const char* error_code;
};

// The tests replace the bring-up and teardown steps with stubs and call ResetOfflineRecovery() on
// the controller itself, so what they check is the order and the refusal, not real hotspot work.
class ResetLiveTest : public ControllerTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
};

TEST_F(ResetLiveTest, AConnectionUpIsTakenDownBeforeTheJournalsGo) {
  // A failed teardown refuses the reset in the "auto" hotspot and gateway rows, while the legacy
  // row passes with the same "stop failed". Only the gateway refusal also sets an error code.
  const LiveCase cases[] = {
      {"modern, clean", "auto", "hotspot", "", "", "off", "off", ""},
      {"legacy, failed teardown goes on", "legacy", "hotspot", "stop failed", "", "off", "off", ""},
      {"modern, failed teardown refuses", "auto", "hotspot", "stop failed",
       "重置前停止当前连接失败: stop failed", "error", "teardown_failed", ""},
      {"gateway, clean", "auto", "gateway", "", "", "off", "off", ""},
      {"gateway, failed teardown refuses", "auto", "gateway", "stop failed",
       "重置前停止当前连接失败: stop failed", "error", "teardown_failed", "gateway_cleanup_failed"},
  };
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a machine of its own, so the journal that a refused reset leaves behind is
    // not there for the next case.
    vx::testing::ScopedSimMachine machine;
    win::sim::MakeLaptop();
    // Declared before the controller and so destroyed after it, which the teardown stub needs
    // because it writes here by reference.
    std::vector<std::string> teardowns;
    Options o = TestOptions();
    o.backend_mode = c.backend;
    // Both bring-ups succeed without doing anything, which is enough for the controller to count
    // the connection as on.
    o.seams.steps.bring_up = [](const Context&) { return Error(); };
    o.seams.steps.bring_up_gateway = [](const Context&) { return Error(); };
    o.seams.steps.teardown = [&](std::string_view reason) {
      teardowns.emplace_back(reason);
      return std::string_view(c.teardown_error).empty() ? Error() : MakeError(c.teardown_error);
    };
    auto ctl = Make(std::move(o));
    ASSERT_FALSE(ctl->UpMode(c.mode));
    ASSERT_EQ(ctl->Status().state, "on");
    vx::testing::WriteRaw(kBypassPath, "{}");
    // Read once the connection is up, so a later increase can only come from the reset and not
    // from the connect.
    const uint64_t generation = ControllerTestPeer::RecoveryGeneration(*ctl);

    // A passing row expects an empty text. A refused one expects the teardown's own error behind
    // the prefix, here "stop failed".
    EXPECT_EQ(ctl->ResetOfflineRecovery().text(), c.reset_error);
    // Exactly one teardown, with the reason of a user's disconnect, whether or not the reset is
    // then refused.
    EXPECT_THAT(teardowns, ElementsAre("user_down"));
    EXPECT_GT(ControllerTestPeer::RecoveryGeneration(*ctl), generation)
        << "a quota recovery ends with the connection";
    const Status s = ctl->Status();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.step, c.step);
    EXPECT_EQ(s.error_code, c.error_code);
    // Taken from the reset error and not the teardown error: the legacy row has a failed teardown
    // but refused is false, so its journal must be gone and the reset event must have been sent.
    const bool refused = !std::string_view(c.reset_error).empty();
    EXPECT_EQ(vx::testing::ReadFileIfAny(kBypassPath).has_value(), refused);
    EXPECT_EQ(EventsOf(*ctl, "offline_recovery_reset").empty(), refused);
  }
}

// With no connect before it, the reset goes straight to its steps: the teardown stub must stay
// uncalled and the state must remain "off".
TEST_F(ResetLiveTest, NothingUpIsNotTornDown) {
  std::vector<std::string> teardowns;
  Options o = TestOptions();
  o.seams.steps.teardown = [&](std::string_view reason) {
    teardowns.emplace_back(reason);
    return Error();
  };
  auto ctl = Make(std::move(o));
  EXPECT_FALSE(ctl->ResetOfflineRecovery());
  EXPECT_THAT(teardowns, IsEmpty());
  EXPECT_EQ(ctl->Status().state, "off");
}

}  // namespace
}  // namespace vx::wifi::testing
