// The gateway teardown undoes what the session's marks show, in order:
// the engine and its TUN, then the pins (released once the engine may
// have used them, aborted when it never started), then the final proof.
// A failed step keeps the later ones' work, blocks connects, and the next
// teardown resumes there; a torn session is not touched again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateway_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Pins of a gateway session whose release and abort answer as told.
class ScriptedPins final : public ModernPreparedAttempt {
 public:
  // Counts the call before it answers, so a failed abort is counted too.
  Error Abort(const Context&) override {
    ++aborts;
    return Next();
  }
  // A release that fails and is then retried therefore counts as two, which is how the tests tell
  // a repeated step from a skipped one.
  Error Release(const Context&) override {
    ++releases;
    return Next();
  }
  // Returns no session and an error, so a hotspot start on these pins could not pass for a
  // success.
  ModernStartOutcome StartWithTUN(const Context&, const modernhotspot::StartRequest&) override {
    return {.session = nullptr, .error = MakeError("gateway pins never start a hotspot")};
  }
  // The next answers of Abort or Release, in order; then success.
  std::vector<Error> answers;
  int aborts = 0;
  int releases = 0;

 private:
  // Takes the answers from the front and gives success once they run out. A single scripted error
  // thus fails the first call and lets the retry pass.
  Error Next() {
    if (answers.empty()) return {};
    Error err = answers.front();
    answers.erase(answers.begin());
    return err;
  }
};

// Runs the teardown on marks set by hand, with no gateway session brought up. Engine stops, pin
// calls and recoveries are only counted, so each test can tell which steps ran.
class GatewayTeardownTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    Options o = TestOptions();
    // The counters are read when the engine is stopped, not when the options are built, so a test
    // can order a failure after Start. A failing stop is counted as well, and each one uses up one
    // of the ordered errors.
    o.seams.attempt.down_engine = [this] {
      ++engine_downs_;
      if (engine_down_errors_ > 0) {
        --engine_down_errors_;
        return MakeError("proxy engine did not close");
      }
      return Error();
    };
    Start(std::move(o));
  }

  // An Error that is false means the teardown finished; the reason given here is the one its "ok"
  // event carries.
  Error Teardown(std::string_view reason = "user_down") {
    return ControllerTestPeer::TeardownGateway(*ctl_, reason);
  }
  // The "gateway_cleanup" controller events, each as "outcome reason".
  std::vector<std::string> Cleanups() const {
    std::vector<std::string> out;
    // Each line is one JSON object. The defaults let lines without these keys pass through the
    // filter instead of throwing.
    for (const std::string& line : lines_.ControllerEvents()) {
      const auto e = nlohmann::json::parse(line);
      if (e.value("operation", "") == "gateway_cleanup") {
        out.push_back(e.value("outcome", "") + " " + e.value("reason", ""));
      }
    }
    return out;
  }
  bool Blocked() { return ControllerTestPeer::GatewayMarksOf(*ctl_).cleanup_blocked; }
  bool Torn() { return ControllerTestPeer::GatewayMarksOf(*ctl_).torn; }

  // Shared with the controller's marks, so the test can still read the counts after the teardown
  // has dropped its own reference.
  std::shared_ptr<ScriptedPins> pins_ = std::make_shared<ScriptedPins>();
  int engine_downs_ = 0;
  int engine_down_errors_ = 0;
};

TEST_F(GatewayTeardownTest, PinsAreReleasedOnceTheEngineRanAndAbortedWhenItNeverDid) {
  for (const bool touched : {true, false}) {
    SCOPED_TRACE(touched ? "engine touched" : "engine never touched");
    pins_ = std::make_shared<ScriptedPins>();
    engine_downs_ = 0;
    // The recovery counter lives on through both rounds, so each round compares against its own
    // start.
    const int recovers = gateway_pins_->recovers;
    // Setting the marks anew also removes the torn mark left by the round before; with it, the
    // second teardown would do nothing.
    ControllerTestPeer::SetGatewayMarks(*ctl_, {.engine_touched = touched, .prepared = pins_});
    ASSERT_FALSE(Teardown());
    EXPECT_EQ(engine_downs_, touched ? 1 : 0);
    EXPECT_EQ(pins_->releases, touched ? 1 : 0);
    EXPECT_EQ(pins_->aborts, touched ? 0 : 1);
    EXPECT_EQ(gateway_pins_->recovers, recovers + 1) << "the final proof";
    const auto marks = ControllerTestPeer::GatewayMarksOf(*ctl_);
    EXPECT_TRUE(marks.torn);
    EXPECT_FALSE(marks.engine_touched);
    EXPECT_FALSE(marks.prepared);
    EXPECT_FALSE(marks.cleanup_blocked);
  }
  EXPECT_THAT(Cleanups(), ElementsAre("ok user_down", "ok user_down"));
}

TEST_F(GatewayTeardownTest, AFailedStepKeepsWhatFollowsAndTheNextTeardownResumesThere) {
  struct Case {
    const char* name;
    std::function<void()> fail_once;
    const char* text;
    int releases_first;  // by the failing teardown
    int releases;        // by both
  };
  // The two numbers follow from the order of the steps. A failed engine stop never reaches the
  // pins, so 0 and then 1; a failed release is asked again, so 1 and then 2; a failed final proof
  // comes after a good release, which is not repeated, so 1 and 1.
  const Case cases[] = {
      {"the engine stop", [this] { engine_down_errors_ = 1; },
       "停止非热点数据面失败（保留 pins）: proxy engine did not close", 0, 1},
      {"the pins' release", [this] { pins_->answers = {MakeError("route still held")}; },
       "释放非热点 endpoint pins 失败: route still held", 1, 2},
      {"the final proof", [this] { gateway_pins_->FailRecover({MakeError("pin left")}); },
       "非热点 pins 最终恢复证明失败: pin left", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pins_ = std::make_shared<ScriptedPins>();
    ControllerTestPeer::SetGatewayMarks(*ctl_, {.engine_touched = true, .prepared = pins_});
    // Comes after the new pins are in place, because the release case writes its answer into
    // whatever pins_ holds at that moment.
    c.fail_once();
    const std::size_t cleanups = Cleanups().size();

    const Error first = Teardown();
    EXPECT_EQ(first.text(), c.text);
    EXPECT_TRUE(Blocked());
    EXPECT_FALSE(Torn());
    EXPECT_EQ(pins_->releases, c.releases_first);
    // The mark outlives the failure, even when the engine has already stopped. It tells the next
    // teardown that the pins are to be released and not aborted.
    EXPECT_TRUE(ControllerTestPeer::GatewayMarksOf(*ctl_).engine_touched);
    // A connect meanwhile is refused.
    EXPECT_THAT(ctl_->UpMode("gateway").text(), HasSubstr("非热点模式 cleanup 尚未完成"));

    ASSERT_FALSE(Teardown());
    EXPECT_FALSE(Blocked());
    EXPECT_TRUE(Torn());
    // A released attempt is not asked again.
    EXPECT_EQ(pins_->releases, c.releases);
    EXPECT_EQ(pins_->aborts, 0);
    const std::vector<std::string> all = Cleanups();
    // Compares only the events this row added, as earlier rows used the same controller.
    EXPECT_THAT(std::vector<std::string>(all.begin() + cleanups, all.end()),
                ElementsAre("failed gateway_cleanup_failed", "ok user_down"));
  }
}

TEST_F(GatewayTeardownTest, ATornSessionIsNotTouchedAgainAndNoLongerBlocks) {
  // The other marks look as if all the work were still to be done, so this shows that torn alone
  // decides. The block is lifted without an engine stop, a pin call, a proof or an event.
  ControllerTestPeer::SetGatewayMarks(
      *ctl_, {.engine_touched = true, .prepared = pins_, .torn = true, .cleanup_blocked = true});
  const int recovers = gateway_pins_->recovers;
  ASSERT_FALSE(Teardown());
  EXPECT_FALSE(Blocked());
  EXPECT_EQ(engine_downs_, 0);
  EXPECT_EQ(pins_->releases + pins_->aborts, 0);
  EXPECT_EQ(gateway_pins_->recovers, recovers);
  EXPECT_TRUE(Cleanups().empty());
}

TEST_F(GatewayTeardownTest, AStopAfterAGatewayConnectThatCouldNotBeginUndoesNothing) {
  // The backend that would hold the pins cannot be made, so the connect fails while starting up
  // and leaves no session to undo.
  Options o = TestOptions();
  o.seams.gateway_pins_backend = []() -> Result<std::shared_ptr<ModernControllerBackend>> {
    return MakeError("journal folder unavailable");
  };
  // Replaces the controller that SetUp started, because the backend is part of the options.
  Start(std::move(o));
  EXPECT_THAT(ctl_->UpMode("gateway").text(), HasSubstr("初始化非热点模式失败"));
  // The stop succeeds although the connect before it failed, and ends in a plain "off" with
  // nothing blocking the next connect.
  EXPECT_FALSE(ctl_->Down());
  const Status s = ctl_->Status();
  EXPECT_EQ(s.state, "off");
  EXPECT_FALSE(Blocked());
}

}  // namespace
}  // namespace vx::wifi::testing
