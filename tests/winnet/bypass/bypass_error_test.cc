// The bypass error forms: the controller's "bypass:CODE", the native
// record's code and cause, and a cancelled step that reports the
// cancellation instead of a code.
#include "winnet/bypass/bypass_error.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/environment.h"

namespace vx::winnet {
namespace {

// Runs on the simulated machine because the debug switch is an environment variable of that
// machine, set through the win layer.
class BypassErrorTest : public vx::testing::SimMachineTest {
 protected:
  // Runs `f` with VX_DBG set and returns what it printed to stderr.
  template <class F>
  std::string DebugOutput(F f) {
    std::string on = "1";
    // Set before `f` runs and removed afterwards by passing null, so later calls in the same test
    // print nothing because of it.
    EXPECT_EQ(win::SetEnvironmentVariableW("VX_DBG", &on), 0u);
    ::testing::internal::CaptureStderr();
    f();
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(win::SetEnvironmentVariableW("VX_DBG", nullptr), 0u);
    return out;
  }
};

TEST_F(BypassErrorTest, CodedErrorIsThePrefixAndTheCodeAndWrapsNothing) {
  Error err = BypassCodedError("HS_FORWARD_CMD");
  EXPECT_EQ(err.text(), "bypass:HS_FORWARD_CMD");
  // The controller's form carries only text, so callers can't reach a native cause through it.
  EXPECT_TRUE(err.cause().ok());
}

TEST_F(BypassErrorTest, ClassifyMakesARecordWithItsCodeAndCause) {
  Error cause = MakeError("SetIpInterfaceEntry: access denied");
  Error err = ClassifyBypassNativeMutation(Context::Background(), "HS_FORWARD_CMD", cause);
  const auto* rec = As<BypassNativeError>(err);
  // Stops the test before the record is dereferenced, since As gives null for an error of another
  // type.
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->code(), "HS_FORWARD_CMD");
  EXPECT_EQ(err.text(), "HS_FORWARD_CMD");
  // The text shows the code alone, while the cause stays reachable through the error chain.
  EXPECT_TRUE(Is(err, cause));

  // A code outside the closed set still makes a record, but the record stores "UNKNOWN" in place
  // of the given text.
  Error outside = ClassifyBypassNativeMutation(Context::Background(), "WHATEVER", cause);
  ASSERT_NE(As<BypassNativeError>(outside), nullptr);
  EXPECT_EQ(As<BypassNativeError>(outside)->code(), "UNKNOWN");
  EXPECT_EQ(outside.text(), "UNKNOWN");
}

TEST_F(BypassErrorTest, ClassifyReturnsTheContextsErrorOnceItIsDone) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so the context's state outranks both the valid code and the "boom"
  // cause, and no record is made.
  cancel();
  Error err = ClassifyBypassNativeMutation(ctx, "HS_FORWARD_CMD", MakeError("boom"));
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_EQ(As<BypassNativeError>(err), nullptr);
}

TEST_F(BypassErrorTest, NativeFailureCodeTable) {
  Error record =
      ClassifyBypassNativeMutation(Context::Background(), "HS_FORWARD_CMD", MakeError("denied"));
  // Holds "UNKNOWN" rather than "NOPE", which lets the table show that such a record doesn't
  // override a usable fallback.
  Error unknown_record =
      ClassifyBypassNativeMutation(Context::Background(), "NOPE", MakeError("denied"));
  struct Case {
    const char* what;
    Error err;
    std::string_view fallback;
    std::string_view want;
  };
  // A record is found through wrapping and joining, and its member code beats the fallback.
  // Without one the fallback decides, and it must itself be a member: "NOPE" turns into "UNKNOWN".
  // An empty error also returns the fallback, so a result here doesn't prove that something
  // failed.
  const Case cases[] = {
      {"record", record, "TUN_METRIC_CMD", "HS_FORWARD_CMD"},
      {"wrapped record", Wrap(record, "setup"), "NOT_A_CODE", "HS_FORWARD_CMD"},
      {"joined record", Join({MakeError("other"), record}), "", "HS_FORWARD_CMD"},
      {"record without a member code", unknown_record, "TUN_METRIC_CMD", "TUN_METRIC_CMD"},
      {"other error", MakeError("plain"), "BYPASS_SETUP_EXEC", "BYPASS_SETUP_EXEC"},
      {"other error, fallback outside", MakeError("plain"), "NOPE", "UNKNOWN"},
      {"no error", Error(), "READY_TIMEOUT", "READY_TIMEOUT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BypassNativeFailureCode(c.err, c.fallback), c.want) << c.what;
  }
}

TEST_F(BypassErrorTest, NativeFailureCodeSendsTheCauseToTheDebugLineOnly) {
  Error record =
      ClassifyBypassNativeMutation(Context::Background(), "HS_FORWARD_CMD", MakeError("denied"));
  // The fallback "X" goes unused because the record has a member code. The line ends with the
  // record's cause, "denied", and not with the record's own text, which would only repeat the
  // code.
  EXPECT_EQ(DebugOutput([&] { BypassNativeFailureCode(record, "X"); }),
            "[ics-dbg] native bypass HS_FORWARD_CMD: denied\n");
  // A plain error has no separate cause to unpack, so its own text follows the fallback code.
  EXPECT_EQ(DebugOutput([&] { BypassNativeFailureCode(MakeError("plain"), "READY_TIMEOUT"); }),
            "[ics-dbg] native bypass READY_TIMEOUT: plain\n");
  // With no error there is nothing to explain, so nothing is printed even though the debug
  // variable is set.
  EXPECT_EQ(DebugOutput([&] { BypassNativeFailureCode(Error(), "READY_TIMEOUT"); }), "");
}

}  // namespace
}  // namespace vx::winnet
