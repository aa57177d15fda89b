// What a legacy failure shows in the status: the first preflight, pre-heal
// or hosted-network start record in its chain, with its attempt count.
#include "wifi/legacy/failure_fields.h"

#include <gtest/gtest.h>

#include <memory>

#include "wifi/legacy/preheal_error.h"
#include "winnet/legacy/legacy_preflight.h"
#include "winnet/legacy/legacy_start_error.h"

namespace vx::wifi {
namespace {

// Checks the code and attempt count that LegacyFailureFieldsOf draws from an error chain.
// StartError builds a hosted-network start failure that carries only a reason, and the table sets
// it beside preflight, pre-heal and plain errors, some of them wrapped or joined. Each row also
// passes a number of starts, which counts only when the record found is a start failure.
Error StartError(std::string_view reason) {
  auto record = std::make_shared<winnet::LegacyHotspotStartError>();
  record->reason = std::string(reason);
  return WithDetail(record, reason, std::string(reason));
}

TEST(LegacyFailureFieldsTest, TheFirstRecordInTheChainGivesCodeAndCount) {
  struct Case {
    Error err;
    // For a start record this is held between 1 and 3: 0 gives 1, 2 stays 2 and 9 gives 3.
    int start_attempted;
    std::string code;
    int attempt_count;
  };
  // A preflight record counts as 1 even with 3 starts passed, and a pre-heal record brings its own
  // 30 with 0 passed. An error without a record gives an empty code and a count of 0.
  const Case cases[] = {
      {Wrap(winnet::MakeLegacyPreflightError("legacy_no_physical_wlan", {}, {}), "预检"), 3,
       "legacy_no_physical_wlan", 1},
      {ClassifyLegacyPrehealError(MakeError("x"), 30), 0, "legacy_preheal_probe_failed", 30},
      {Wrap(StartError("legacy_hostednetwork_timeout"), "起热点失败"), 2, "legacy_timeout", 2},
      {StartError("legacy_hostednetwork_canceled"), 1, "legacy_cancelled", 1},
      {StartError("legacy_hostednetwork_state_unknown"), 0, "legacy_state_unknown_or_query_failed",
       1},
      {StartError("legacy_hostednetwork_transient_inactive"), 3,
       "legacy_transient_inactive_exhausted", 3},
      {StartError("legacy_hostednetwork_ownership_journal_failed"), 9,
       "legacy_ownership_journal_failed", 3},
      {StartError("legacy_hostednetwork_ownership_prepare_failed"), 1,
       "legacy_ownership_prepare_failed", 1},
      {StartError("legacy_hostednetwork_command_failed"), 1, "legacy_command_failed", 1},
      {Join({MakeError("teardown"), StartError("legacy_hostednetwork_timeout")}), 1,
       "legacy_timeout", 1},
      {MakeError("plain"), 2, "", 0},
  };
  for (const Case& c : cases) {
    const LegacyFailureFields f = LegacyFailureFieldsOf(c.err, c.start_attempted);
    EXPECT_EQ(f.code, c.code) << c.err.text();
    EXPECT_EQ(f.attempt_count, c.attempt_count) << c.err.text();
  }
}

}  // namespace
}  // namespace vx::wifi
