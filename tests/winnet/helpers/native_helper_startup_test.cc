// What the parents return before any reply: an ended context, a deadline
// too close, and each start-up step that fails, named after its parent.
#include <gtest/gtest.h>

#include <functional>

#include "base/strcat.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "winnet/helpers/native_helper_parents.h"
#include "winnet/helpers/native_helper_test_works.h"

namespace vx::winnet {
namespace {

using testing::TestTunAuthority;
using NativeHelperStartupTest = vx::testing::SimMachineTest;

// Brings the parents' different return types down to their error, so that one loop can test them
// all.
struct Parent {
  const char* name;
  std::function<Error(const Context&)> run;
};

// No timings are passed, so these calls run with the parents' default ones. The names are the
// prefixes expected in the error texts.
const Parent kParents[] = {
    {"ics helper", [](const Context& ctx) { return HasActiveSharingNativeIsolated(ctx).error(); }},
    {"firewall helper",
     [](const Context& ctx) { return RunNativeFirewallHelper(ctx, "inspect").error; }},
    {"legacy IPv6 helper", [](const Context& ctx) { return RestoreLegacyBypassIPv6Isolated(ctx); }},
    {"tun cleanup helper",
     [](const Context& ctx) { return RunNativeTunCleanupHelper(ctx, TestTunAuthority()).error; }},
};

TEST_F(NativeHelperStartupTest, EachFailingStepIsNamedAfterItsParent) {
  // Several Win32 calls share one step name: a failed pipe, process creation or thread resume is
  // reported as "start", and both job object calls as "job".
  const struct {
    const char* function;
    const char* step;
  } steps[] = {
      {"GetModuleFileNameW", "executable"},
      {"CreateJobObjectW", "job"},
      {"SetInformationJobObject", "job"},
      {"CreatePipe", "start"},
      {"CreateProcessW", "start"},
      {"AssignProcessToJobObject", "assign job"},
      {"ResumeThread", "start"},
  };
  for (const Parent& parent : kParents) {
    for (const auto& step : steps) {
      win::sim::InjectFault({.function = step.function, .error = win::ERROR_ACCESS_DENIED});
      Error err = parent.run(Context::Background());
      // Cleared before the checks, so that a fault the parent did not reach cannot leak into the
      // next step.
      win::sim::ClearFaults();
      EXPECT_EQ(err.text(), StrCat(parent.name, " ", step.step, ": Access is denied."))
          << step.function;
      // The Win32 code must survive the added prefix, so that callers can test for it without
      // reading the text.
      EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED)) << step.function;
    }
  }
}

TEST_F(NativeHelperStartupTest, AnEndedContextOrACloseDeadlineStartsNoChild) {
  // A child start would fail with this fault; none is tried.
  win::sim::InjectFault(
      {.function = "CreateProcessW", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  // 900 microseconds is less than one whole millisecond. The deadline is shared by the whole loop
  // and may have passed by the later parents, but the expected error is the same.
  auto [near, near_cancel] = WithTimeout(Context::Background(), std::chrono::microseconds(900));
  for (const Parent& parent : kParents) {
    // Had a start been tried, the injected access error would show up here instead.
    EXPECT_TRUE(Is(parent.run(cancelled), ContextCanceled())) << parent.name;
    Error err = parent.run(near);
    EXPECT_TRUE(Is(err, DeadlineExceeded())) << parent.name << ": " << err.text();
  }
}

}  // namespace
}  // namespace vx::winnet
