// A hosted-network command's outcome: the mapping of its error (and of a
// context that ended) to status, exit code and kind, and a command that is
// not run once the context has ended.
#include "winnet/legacy/hosted_network_command.h"

#include <gtest/gtest.h>

#include "winnet/legacy/wlan_native_error.h"

namespace vx::winnet {
namespace {

// The table calls the mapping directly with a context, an error and a fixed duration of 7, and
// compares whole results, which read as status, exit code, duration and kind. The other two tests
// go through the runner, which decides whether the callable runs at all and measures the duration
// itself.
TEST(HotspotCommandResultTest, ErrorsMapToStatusExitAndKind) {
  auto [canceled, cancel] = WithCancel(Context::Background());
  cancel();
  // A zero timeout has expired at once, so the deadline row needs no sleep.
  auto [expired, unused] = WithTimeout(Context::Background(), SteadyDuration::zero());
  struct Case {
    const char* name;
    Context ctx;
    Error err;
    // A native code becomes the exit code, so 5023 wins over reason 12, even under a wrapper. With
    // code 0 the reason is used, and with neither the exit code is -1.
    CommandResult want;
  } cases[] = {
      {"success", Context::Background(), {}, {"success", 0, 7, "none"}},
      {"native code",
       Context::Background(),
       Wrap(MakeWlanHostedNetworkNativeError("start/force", 5023, 12), "x"),
       {"failed", 5023, 7, "exit_nonzero"}},
      {"native reason only",
       Context::Background(),
       MakeWlanHostedNetworkNativeError("set/init", 0, 5),
       {"failed", 5, 7, "exit_nonzero"}},
      {"plain error", Context::Background(), MakeError("boom"), {"failed", -1, 7, "exit_nonzero"}},
      {"deadline", Context::Background(), DeadlineExceeded(), {"timeout", -1, 7, "timeout"}},
      {"cancellation", Context::Background(), ContextCanceled(), {"failed", -1, 7, "exec_failed"}},
      {"finished after the deadline", expired, {}, {"timeout", -1, 7, "timeout"}},
      {"finished after a cancel", canceled, {}, {"failed", -1, 7, "exec_failed"}},
  };
  for (const Case& c : cases) {
    HotspotCommandOutcome out = NativeHotspotCommandResult(c.ctx, c.err, 7);
    EXPECT_EQ(out.result, c.want) << c.name;
    // The two rows whose command gave no error but whose context ended must still return one.
    EXPECT_EQ(static_cast<bool>(out.error), c.want.status != "success") << c.name;
  }
}

TEST(HotspotCommandRunTest, AnEndedContextKeepsTheCommandFromRunning) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  bool ran = false;
  HotspotCommandOutcome out = RunHotspotWLANOperation(ctx, [&] {
    ran = true;
    // Success here means that a failed outcome can come only from the context.
    return Error();
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(out.result, (CommandResult{"failed", -1, 0, "exec_failed"}));
  EXPECT_TRUE(Is(out.error, ContextCanceled()));
}

TEST(HotspotCommandRunTest, ALiveContextRunsItOnce) {
  int runs = 0;
  HotspotCommandOutcome out = RunHotspotWLANOperation(Context::Background(), [&] {
    ++runs;
    // Code 0 with reason 19 makes the exit code 19.
    return MakeWlanHostedNetworkNativeError("start/force", 0, 19);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(out.result.exit_code, 19);
  EXPECT_GE(out.result.duration_ms, 0);
}

}  // namespace
}  // namespace vx::winnet
