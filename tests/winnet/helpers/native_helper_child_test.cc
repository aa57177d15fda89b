// The helper children as real processes of this binary: each checks its
// request, runs its work under its own limit and answers with one line and
// an exit code (0 done, 2 refused, 3 failed, 4 timed out).
#include <gtest/gtest.h>

#include "base/strcat.h"
#include "support/sim_machine.h"
#include "winnet/helpers/native_helper.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_process.h"
#include "winnet/helpers/native_helper_test_works.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

using testing::ScopedHelperPlay;
using testing::TestTunAuthority;

// Long enough for a slow work's task to reach its phase before the child's
// own limit passes, even on a loaded machine.
const std::string kSlowLimit = "--timeout-ms=1000";

// Each table row starts one child, waits for it and compares its exit code and its complete
// output, including the final newline. The play chooses which test work the child runs, and the
// arguments go through the child's own checks first. A request that fails those checks gets exit
// code 2 and a fixed reply for that helper, whatever the play. The last test needs no child: it
// calls the dispatcher directly to see which command lines it leaves alone.
struct ChildCase {
  const char* play;  // "" for the real works
  std::vector<std::string> arguments;
  std::uint32_t exit_code;
  std::string reply;
};

class NativeHelperChildTest : public vx::testing::SimMachineTest {
 protected:
  // An ASSERT that fails ends this call, so the later rows of that table are not run.
  void Check(const std::vector<ChildCase>& cases) {
    for (const ChildCase& c : cases) {
      const std::string label = StrCat(c.play, " ", c.arguments.empty() ? "" : c.arguments[0],
                                       c.arguments.size() > 1 ? " ..." : "");
      // Must be in force before the child is started, and ends with the row so that the next one
      // sets its own.
      ScopedHelperPlay play(c.play);
      // The parent's own wait is long: every child here ends by itself.
      auto ex = ExchangeWithNativeHelper(Context::Background(), "test helper", c.arguments,
                                         std::chrono::seconds(30), {});
      ASSERT_TRUE(ex.ok()) << label << ": " << ex.error().text();
      // Checked before the code and the reply, which say what the child decided only if it ended
      // by itself.
      ASSERT_TRUE(ex->exited) << label;
      EXPECT_EQ(ex->exit_code, c.exit_code) << label;
      EXPECT_EQ(ex->output, c.reply) << label;
    }
  }
};

// Puts the helper's name in front, because a child is recognised by its first argument alone. The
// list is taken by value, so the insertion changes only this copy.
std::vector<std::string> Tun(std::vector<std::string> rest) {
  rest.insert(rest.begin(), std::string(kTunCleanupHelper));
  return rest;
}

// This helper needs exactly three arguments in a fixed order: limit, GUID, authority. Rows with
// the authority left out, or with the GUID ahead of the limit, are refused.
TEST_F(NativeHelperChildTest, TunCleanup) {
  const std::string guid = "--tun-guid=" + NormalizeNetworkGUID(TestTunAuthority().guid);
  const std::string authority = "--tun-authority=" + TestTunAuthority().Fingerprint();
  TunCleanupAuthority other = TestTunAuthority();
  // A generation one higher gives a different fingerprint. It is still well formed, so the refusal
  // comes from comparing it with the authority the child works out, not from its shape.
  other.generation += 1;
  // The phase and the zero counts are fixed parts of a refusal; they do not mean that an
  // enumeration ran.
  const std::string refused =
      "{\"ok\":false,\"removed\":0,\"remaining\":0,\"error_code\":\"invalid_request\","
      "\"phase\":\"enumerate\"}\n";
  // In the "succeed" and "fail" rows the counts add up to 2: both removed, or one removed and one
  // remaining. The row with an empty play has valid arguments, yet the real works do not accept
  // the test authority.
  Check({
      {"succeed", Tun({"--timeout-ms=5000", guid, authority}), 0,
       "{\"ok\":true,\"removed\":2,\"remaining\":0}\n"},
      {"fail", Tun({"--timeout-ms=5000", guid, authority}), 3,
       "{\"ok\":false,\"removed\":1,\"remaining\":1,\"error_code\":\"cleanup_failed\","
       "\"phase\":\"verify\"}\n"},
      {"slow", Tun({kSlowLimit, guid, authority}), 4,
       "{\"ok\":false,\"removed\":0,\"remaining\":0,\"error_code\":\"cleanup_failed\","
       "\"phase\":\"remove\"}\n"},
      // The child proves the authority on its own.
      {"succeed", Tun({"--timeout-ms=5000", guid, "--tun-authority=" + other.Fingerprint()}), 2,
       refused},
      {"", Tun({"--timeout-ms=5000", guid, authority}), 2, refused},
      {"succeed", Tun({"--timeout-ms=5000", guid}), 2, refused},
      {"succeed", Tun({guid, "--timeout-ms=5000", authority}), 2, refused},
      {"succeed", Tun({"--timeout-ms=0", guid, authority}), 2, refused},
  });
}

// The time limit is optional here but may be given only once, and no other flag is accepted.
TEST_F(NativeHelperChildTest, IcsInspect) {
  const std::string ics(kIcsInspectHelper);
  const std::string refused =
      "{\"ok\":false,\"active\":false,\"error_code\":\"invalid_request\",\"phase\":\"com_init\"}\n";
  // In the "slow" row the child's own limit ends the work, and the reply names the phase reached
  // by then, with exit code 4 instead of 3.
  Check({
      {"succeed", {ics}, 0, "{\"ok\":true,\"active\":true}\n"},
      {"succeed", {ics, "--timeout-ms=3000"}, 0, "{\"ok\":true,\"active\":true}\n"},
      // The phase the failure carries wins over the tracker's.
      {"fail",
       {ics},
       3,
       "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\",\"phase\":"
       "\"sharing_enabled\"}\n"},
      {"fail_untagged",
       {ics},
       3,
       "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\",\"phase\":"
       "\"enum_connections\"}\n"},
      {"slow",
       {ics, kSlowLimit},
       4,
       "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\",\"phase\":"
       "\"manager_query\"}\n"},
      // The real inspection: nothing shares on a fresh machine.
      {"", {ics}, 0, "{\"ok\":true,\"active\":false}\n"},
      {"succeed", {ics, "--timeout-ms=60001"}, 2, refused},
      {"succeed", {ics, "--timeout-ms=5", "--timeout-ms=5"}, 2, refused},
      {"succeed", {ics, "--action=inspect"}, 2, refused},
  });
}

// The action is required and must come first; one time limit may follow it.
TEST_F(NativeHelperChildTest, Firewall) {
  const std::string fw(kFirewallHelper);
  const std::string refused =
      "{\"ok\":false,\"present\":false,\"exact\":false,\"error_code\":\"invalid_request\","
      "\"phase\":\"com_init\"}\n";
  // What counts as success depends on the action: after "ensure" the rule is present and exact,
  // after "remove" it is neither.
  Check({
      {"succeed", {fw, "--action=ensure"}, 0, "{\"ok\":true,\"present\":true,\"exact\":true}\n"},
      {"succeed",
       {fw, "--action=remove", "--timeout-ms=4000"},
       0,
       "{\"ok\":true,\"present\":false,\"exact\":false}\n"},
      {"fail",
       {fw, "--action=inspect"},
       3,
       "{\"ok\":false,\"present\":true,\"exact\":false,\"error_code\":\"probe_failed\","
       "\"phase\":\"rule_property\"}\n"},
      {"slow",
       {fw, "--action=ensure", kSlowLimit},
       4,
       "{\"ok\":false,\"present\":false,\"exact\":false,\"error_code\":\"probe_failed\","
       "\"phase\":\"add\"}\n"},
      {"succeed", {fw, "--action=Ensure"}, 2, refused},
      {"succeed", {fw}, 2, refused},
      {"succeed", {fw, "--timeout-ms=100", "--action=ensure"}, 2, refused},
      {"succeed", {fw, "--action=ensure", "--timeout-ms=100", "--timeout-ms=100"}, 2, refused},
  });
}

// A refusal here has the same error code as a failed restore, and even the same text as one that
// stops at the journal. Only the exit code, 2 against 3, tells them apart.
TEST_F(NativeHelperChildTest, LegacyIPv6Restore) {
  const std::string ipv6(kLegacyIPv6Helper);
  Check({
      {"succeed", {ipv6}, 0, "{\"ok\":true}\n"},
      {"fail", {ipv6}, 3, "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"write\"}\n"},
      {"slow",
       {ipv6, kSlowLimit},
       4,
       "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"write\"}\n"},
      {"v4_journal",
       {ipv6},
       3,
       "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"journal\"}\n"},
      {"", {ipv6}, 3, "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"journal\"}\n"},
      {"succeed",
       {ipv6, "--timeout-ms=abc"},
       2,
       "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"journal\"}\n"},
  });
}

// A near miss has to be left to the normal program, so the whole argument must match, including
// its case and version, and it must stand first.
TEST(RunNativeHelperTest, OnlyAnExactHelperArgumentFirstIsHandled) {
  // The rows cover an empty command line, extra characters at the end, a missing version, a
  // different case and a valid helper argument in second place.
  const std::vector<std::vector<std::string>> not_handled = {
      {},
      {"-v"},
      {"--vx-native-helper=firewall-v1x"},
      {"--vx-native-helper=firewall"},
      {"--VX-native-helper=firewall-v1"},
      {"--vx-native-helper=ics-inspect-v1 "},
      {"--vx-native-helper="},
      {"-app", "--vx-native-helper=firewall-v1", "--action=inspect"},
  };
  for (const auto& args : not_handled) {
    NativeHelperExit exit = RunNativeHelper(args);
    EXPECT_FALSE(exit.handled) << (args.empty() ? "(none)" : args[0]);
    // An exit code of 0 also means done for a real helper, so a caller must look at handled before
    // using it.
    EXPECT_EQ(exit.exit_code, 0);
  }
}

}  // namespace
}  // namespace vx::winnet
