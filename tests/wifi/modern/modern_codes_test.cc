// The code sets of the backend policy: one retry, the legacy fallback and
// the failures the quota recovery gives up on.
#include "wifi/modern/modern_codes.h"

#include <gtest/gtest.h>

#include "modernhotspot/op_error.h"
#include "winnet/legacy/legacy_preflight.h"

namespace vx::wifi {
namespace {

// Builds a modern error from a bare code text. The phase is the same for each row, so a difference
// in the expected answers comes from the code or from how the chain is built.
Error Modern(const char* code) {
  return modernhotspot::MakeOpError(modernhotspot::ErrorCode(code), modernhotspot::kPhaseInspect);
}

// Each row goes through all three sets, because they overlap without one containing the other:
// band_unsupported falls back and is also deterministic, band_config_failed only falls back, and
// profile_ambiguous is only deterministic.
TEST(ModernCodeSetsTest, EachSetReadsTheFirstModernErrorOfTheChain) {
  struct Case {
    Error err;
    bool retry;
    bool fallback;
    // The code the set should report; the empty string stands for an error outside it.
    const char* deterministic;
  };
  const Case cases[] = {
      {Modern("tun_not_ready"), true, false, ""},
      {Modern("profile_not_found"), true, false, ""},
      {Modern("tun_readiness_failed"), true, false, ""},
      {Modern("band_unsupported"), false, true, "band_unsupported"},
      {Modern("band_config_failed"), false, true, ""},
      {Modern("capability_disabled"), false, true, "capability_disabled"},
      {Modern("band_readback_mismatch"), false, true, ""},
      {Modern("profile_ambiguous"), false, false, "profile_ambiguous"},
      {Modern("wifi_adapter_ambiguous"), false, false, "wifi_adapter_ambiguous"},
      {Modern("start_timeout"), false, false, ""},
      // Wrapped and joined chains are read through.
      {Wrap(Wrap(Modern("tun_not_ready"), "inner"), "outer"), true, false, ""},
      {Join({MakeError("teardown"), Modern("band_unsupported")}), false, true, "band_unsupported"},
      // The first modern error decides, not a later one.
      {Join({Modern("start_failed"), Modern("tun_not_ready")}), false, false, ""},
      // A code alone is not a modern error.
      {MakeError("tun_not_ready", "plain"), false, false, ""},
      {Error(), false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.text());
    EXPECT_EQ(ModernProfileRetryEligible(c.err), c.retry);
    EXPECT_EQ(ModernFallbackEligible(c.err), c.fallback);
    EXPECT_EQ(DeterministicUpFailureCode(c.err), c.deterministic);
  }
}

// The modern code wins by kind, not by position: in the joined case the legacy error comes first,
// yet band_unsupported is reported. Alone, two of the three legacy reasons come back unchanged,
// while legacy_wlan_service_unavailable gives an empty string.
TEST(ModernCodeSetsTest, LegacyPreflightReasonsCountOnlyAfterTheModernCode) {
  auto legacy = [](const char* reason) { return winnet::MakeLegacyPreflightError(reason, {}, {}); };
  EXPECT_EQ(DeterministicUpFailureCode(legacy("legacy_no_physical_wlan")),
            "legacy_no_physical_wlan");
  EXPECT_EQ(DeterministicUpFailureCode(legacy("legacy_hosted_network_unsupported")),
            "legacy_hosted_network_unsupported");
  EXPECT_EQ(DeterministicUpFailureCode(legacy("legacy_wlan_service_unavailable")), "");
  EXPECT_EQ(DeterministicUpFailureCode(
                Join({legacy("legacy_no_physical_wlan"), Modern("band_unsupported")})),
            "band_unsupported");
}

}  // namespace
}  // namespace vx::wifi
