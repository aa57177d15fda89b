// The pre-heal's failure: the code each clean-up error gives, the count
// kept within its range, and the phase of a probe that could not look.
#include "wifi/legacy/preheal_error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "winnet/conflict/runtime_conflict_error.h"

namespace vx::wifi {
namespace {

// Checks how a clean-up error becomes a LegacyPrehealError, how that record is put into text, and
// which probe phase can be read back from the original error. Conflict builds the runtime conflict
// errors that most of the inputs start from. The classifier looks through wrapped and joined
// errors and keeps the cause in the chain, so callers can still test for it.
Error Conflict(std::string_view reason, std::string_view phase = "") {
  return winnet::MakeRuntimeConflictError(reason, phase, {});
}

TEST(LegacyPrehealErrorTest, EachCleanupErrorGivesItsCode) {
  struct Case {
    Error err;
    std::string_view code;
  };
  // A conflict's reason picks the code, a cancelled or expired context gives the cancelled code,
  // and an error that is neither falls back to probe_failed.
  const Case cases[] = {
      {Conflict("udp_67"), kPrehealUdp67},
      {Conflict("firewall"), kPrehealFirewall},
      {Conflict("multiple"), kPrehealMultiple},
      {Conflict("active_ics"), kPrehealActiveIcs},
      {Conflict("gateway_137"), kPrehealGateway137},
      {Conflict("hosted_adapter"), kPrehealHostedAdapter},
      {Conflict("probe_failed", "ics"), kPrehealProbeFailed},
      {Wrap(Conflict("udp_67"), "cleanup"), kPrehealUdp67},
      {MakeError("journal unreadable"), kPrehealProbeFailed},
      {Wrap(ContextCanceled(), "cleanup"), kPrehealCancelled},
      {DeadlineExceeded(), kPrehealCancelled},
      // A conflict in the chain wins over the cancellation beside it.
      {Join({ContextCanceled(), Conflict("firewall")}), kPrehealFirewall},
  };
  for (const Case& c : cases) {
    const Error classified = ClassifyLegacyPrehealError(c.err, 1);
    const auto* record = As<LegacyPrehealError>(classified);
    ASSERT_NE(record, nullptr) << c.err.text();
    EXPECT_EQ(record->error_code, c.code) << c.err.text();
    EXPECT_TRUE(Is(classified, c.err)) << "the cause stays reachable";
  }
}

// The count is kept from 1 to 30: 7 passes unchanged, 0 becomes 1 and 31 becomes 30.
TEST(LegacyPrehealErrorTest, TheTextNamesTheCodeAndTheClampedCount) {
  EXPECT_EQ(ClassifyLegacyPrehealError(Conflict("udp_67"), 7).text(),
            "legacy preheal failed: error_code=legacy_preheal_udp_67 attempt_count=7");
  EXPECT_EQ(ClassifyLegacyPrehealError(MakeError("x"), 0).text(),
            "legacy preheal failed: error_code=legacy_preheal_probe_failed attempt_count=1");
  EXPECT_EQ(As<LegacyPrehealError>(ClassifyLegacyPrehealError(MakeError("x"), 31))->attempt_count,
            30);
  // A record filled in by hand has not been through the classifier, so the text function applies
  // the limits itself: the unknown code prints as probe_failed and 99 as 30.
  LegacyPrehealError foreign;
  foreign.error_code = "something_else";
  foreign.attempt_count = 99;
  EXPECT_EQ(LegacyPrehealErrorText(&foreign),
            "legacy preheal failed: error_code=legacy_preheal_probe_failed attempt_count=30");
  // A null record is allowed and prints the fallback code with the lowest count.
  EXPECT_EQ(LegacyPrehealErrorText(nullptr),
            "legacy preheal failed: error_code=legacy_preheal_probe_failed attempt_count=1");
}

TEST(LegacyPrehealErrorTest, TheProbePhaseIsThatOfAProbeThatCouldNotLook) {
  EXPECT_EQ(LegacyPrehealProbePhase(Wrap(Conflict("probe_failed", "adapters"), "x")), "adapters");
  // A phase outside the known ones is dropped rather than passed on, and a conflict with another
  // reason has no phase to give.
  EXPECT_EQ(LegacyPrehealProbePhase(Conflict("probe_failed", "elsewhere")), "");
  EXPECT_EQ(LegacyPrehealProbePhase(Conflict("udp_67")), "");
  EXPECT_EQ(LegacyPrehealProbePhase(MakeError("x")), "");
}

}  // namespace
}  // namespace vx::wifi
