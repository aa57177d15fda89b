// The failure vocabulary: the tables agree with each other and with the
// telemetry catalogue, and a failure classifies as its code, its step or
// "unknown".
#include "wifi/reporting/failure_classification.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/up_error.h"
#include "modernhotspot/op_error.h"
#include "telemetry/funnel/funnel_catalogue.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/underlay/physical_underlay_error.h"

namespace vx::wifi {
namespace {

// Checks the local table of failure codes against the telemetry catalogue. The tables are kept
// separately, so a code added to only one of them is caught here.
TEST(FailureVocabularyTest, TheCodeSetIsTheReportersBothWays) {
  std::set<std::string_view> ours;
  for (const FailureCodeRow& row : FailureCodeTable()) {
    // insert() reports false for a value already in the set, which is how a code listed twice
    // shows up.
    EXPECT_TRUE(ours.insert(row.code).second) << "twice: " << row.code;
    // The class and the next action must each be a word that the telemetry side accepts, not
    // merely a word used consistently in this table.
    EXPECT_TRUE(telemetry::FunnelFailureClass(std::string(row.failure_class))) << row.code;
    EXPECT_TRUE(telemetry::FunnelNextAction(std::string(row.next_action))) << row.code;
    EXPECT_TRUE(row.retryable == 0 || row.retryable == 1) << row.code;
  }
  // The catalogue is asked twice, once for each end of the range, so it must return the same
  // container both times and not a copy.
  std::set<std::string_view> reporters(telemetry::FunnelFailureCodes().begin(),
                                       telemetry::FunnelFailureCodes().end());
  // Comparing the sets for equality catches a code missing on either side, which a lookup in one
  // direction would not.
  EXPECT_EQ(ours, reporters);
  // The size is pinned too, so a code added to or dropped from both sides at once still needs a
  // change here.
  EXPECT_EQ(ours.size(), 111u);
}

// The mapping exists both as a table column and as a function. Both are checked for each step, so
// that they cannot drift apart.
TEST(FailureVocabularyTest, StepTableAgreesWithTheCanonicalMapping) {
  std::set<std::string_view> funnel(FunnelSteps().begin(), FunnelSteps().end());
  EXPECT_EQ(funnel.size(), 13u);
  std::set<std::string_view> steps;
  for (const AttemptStepRow& row : AttemptStepTable()) {
    EXPECT_TRUE(steps.insert(row.step).second) << "twice: " << row.step;
    EXPECT_EQ(CanonicalFunnelStep(row.step), row.funnel_step) << row.step;
    EXPECT_TRUE(funnel.count(row.funnel_step)) << row.step;
    EXPECT_TRUE(telemetry::FunnelStep(std::string(row.funnel_step))) << row.step;
  }
  EXPECT_EQ(steps.size(), 43u);
  // This goes through the funnel steps themselves, which also covers one that no attempt step maps
  // to.
  for (std::string_view s : FunnelSteps()) EXPECT_TRUE(telemetry::FunnelStep(std::string(s))) << s;
}

// The code decides when it is known, then the step, and "unknown" is left when neither helps. The
// expected values are the code, its class, whether a retry makes sense (0 or 1) and the next
// action.
TEST(ClassifyFunnelFailureTest, CodeThenStepThenUnknown) {
  struct Case {
    const char* code;
    const char* step;
    FailureClassification want;
  };
  // Codes are matched exactly: "TUN_CONFLICT" and "tun_conflict " with its trailing space are not
  // known, so "tun_up" decides and gives "tun_start_failed". Without a step the same input ends as
  // "unknown". The literal code "unknown" also gives way to the step. A step such as "connected",
  // which stands for no failure of its own, gives "unknown" as well.
  const Case cases[] = {
      {"quota_exhausted", "tun_up", {"quota_exhausted", "payment", 0, "recharge"}},
      {"quota_exhausted", "", {"quota_exhausted", "payment", 0, "recharge"}},
      {"TUN_CONFLICT", "tun_up", {"tun_start_failed", "local_policy", 1, "recheck"}},
      {"tun_conflict ", "tun_up", {"tun_start_failed", "local_policy", 1, "recheck"}},
      {"tun_conflict ", "", {"unknown", "user_fixable", 1, "recheck"}},
      {"", "", {"unknown", "user_fixable", 1, "recheck"}},
      {"unknown", "", {"unknown", "user_fixable", 1, "recheck"}},
      {"unknown", "tun_up", {"tun_start_failed", "local_policy", 1, "recheck"}},
      {"nope", "node_ready", {"connectivity_failed", "server", 1, "recheck"}},
      {"nope", "gateway_preflight", {"unknown", "user_fixable", 1, "recheck"}},
      {"nope", "modern_tun_preflight", {"tun_conflict", "local_policy", 1, "recheck"}},
      {"modern_hotspot_start",
       "modern_hotspot_start",
       {"hotspot_start_failed", "user_fixable", 1, "recheck"}},
      {"nope",
       "modern_static_probe",
       {"modern_backend_init", "local_policy", 0, "contact_support"}},
      {"nope", "gateway_recovery", {"recovery_failed", "local_policy", 0, "reset_state"}},
      {"nope",
       "modern_physical_routes",
       {"physical_underlay_unavailable", "user_fixable", 1, "recheck"}},
      {"nope", "legacy_hotspot_preflight", {"hotspot_start_failed", "user_fixable", 1, "recheck"}},
      {"nope", "bypass_setup", {"ics_bind_failed", "local_policy", 1, "recheck"}},
      {"nope", "connected", {"unknown", "user_fixable", 1, "recheck"}},
      {"offline_recovery",
       "offline_recovery",
       {"offline_recovery", "local_policy", 0, "reset_state"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyFunnelFailure(c.code, c.step), c.want) << c.code << " | " << c.step;
  }
}

// The name is matched whole, including case and spaces, so "TUN_UP" and "tun_up " are unknown.
TEST(CanonicalFunnelStepTest, MapsWholeStepsOnly) {
  struct Case {
    const char* step;
    const char* want;
  };
  // The mapping cannot be derived from the ending of a name: "gateway_prepare_pins" maps to the
  // compatibility preflight while "modern_prepare_pins" is unknown.
  for (const Case& c : {Case{"attempt_start", "unknown"}, Case{"", "unknown"},
                        Case{"bypass_setup", "ics_bind"}, Case{"modern_prepare_pins", "unknown"},
                        Case{"gateway_prepare_pins", "compatibility_preflight"},
                        Case{"engine_ready", "engine_ready"}, Case{"config_fetch", "config_fetch"},
                        Case{"TUN_UP", "unknown"}, Case{"tun_up ", "unknown"}}) {
    EXPECT_EQ(CanonicalFunnelStep(c.step), c.want) << c.step;
  }
}

// One error is made for each source of a code, and the cases then join them in different sets to
// show which source wins.
TEST(FunnelFailureInputCodeTest, TakesTheFirstCodeInItsOrder) {
  const Error gateway = winnet::NewGatewayError(winnet::kGatewayNoDefaultRoute, {});
  const Error foreign = winnet::MakeForeignTunError(winnet::ForeignTunCode::kRouteTakeover, {});
  const Error underlay = winnet::MakePhysicalUnderlayError({});
  const Error up = engine::MakeUpError(engine::kCodeFetchConfig, MakeError("x"));
  const Error modern = modernhotspot::MakeOpError(modernhotspot::ErrorCode("band_unsupported"),
                                                  modernhotspot::Phase("start"));
  const Error legacy = MakeError("legacy");
  // Finds its own error even inside a joined one and returns an empty string for the rest, which
  // lets the search go on to the next source.
  const LegacyFailureCodeFunc legacy_code = [&](const Error& err) {
    return Is(err, legacy) ? std::string("legacy_timeout") : std::string();
  };
  // with_legacy says whether the legacy lookup is passed in at all; without it, that source is
  // skipped.
  struct Case {
    const char* status_code;
    Error err;
    const char* step;
    bool with_legacy;
    const char* want;
  };
  // Each joined list is written in the reverse of the order in which codes are picked, so the
  // place in the list cannot be what decides. Removing the winner row by row gives gateway,
  // foreign TUN, underlay, legacy, engine and modern. A status code beats even a gateway error,
  // and with no coded error the step is used, then "unknown".
  const Case cases[] = {
      {"band_unsupported", gateway, "x", true, "band_unsupported"},
      {"", Join({modern, up, legacy, underlay, foreign, gateway}), "x", true,
       "gateway_no_default_route"},
      {"", Join({modern, up, legacy, underlay, foreign}), "x", true, "foreign_tun_route_takeover"},
      {"", Join({modern, up, legacy, underlay}), "x", true, "physical_underlay_unavailable"},
      {"", Join({modern, up, legacy}), "x", true, "legacy_timeout"},
      {"", Join({modern, up, legacy}), "x", false, "fetch_config"},
      {"", Wrap(modern, "start"), "x", true, "band_unsupported"},
      {"", MakeError("plain"), "modern_hotspot_start", true, "modern_hotspot_start"},
      {"", {}, "", true, "unknown"},
  };
  for (const Case& c : cases) {
    // An empty function stands for no legacy lookup. The same three errors then give
    // "fetch_config" in place of "legacy_timeout".
    EXPECT_EQ(FunnelFailureInputCode(c.status_code, c.err, c.step,
                                     c.with_legacy ? legacy_code : LegacyFailureCodeFunc()),
              c.want)
        << c.want;
  }
  // A gateway error decides whatever the step.
  const std::string code = FunnelFailureInputCode("", Wrap(gateway, "up"), "tun_up", {});
  // The chosen code is passed on to the classification. The step "tun_up" alone would have given
  // "tun_start_failed", so the result shows that the code came first.
  EXPECT_EQ(ClassifyFunnelFailure(code, "tun_up"),
            (FailureClassification{"gateway_no_default_route", "user_fixable", 1, "recheck"}));
}

// The limit is inclusive: 64 characters pass and 65 do not. Capitals and hyphens are refused.
TEST(SafeOriginalFailureCodeTest, LowerSnakeCaseUpTo64) {
  EXPECT_TRUE(SafeOriginalFailureCode("modern_hotspot_start"));
  EXPECT_TRUE(SafeOriginalFailureCode(std::string(64, 'a')));
  EXPECT_FALSE(SafeOriginalFailureCode(std::string(65, 'a')));
  EXPECT_FALSE(SafeOriginalFailureCode("Modern"));
  EXPECT_FALSE(SafeOriginalFailureCode("a-b"));
  // This has the right form but is refused as a value, since it says nothing about the original
  // failure.
  EXPECT_FALSE(SafeOriginalFailureCode("unknown"));
  EXPECT_FALSE(SafeOriginalFailureCode(""));
}

}  // namespace
}  // namespace vx::wifi
