// The legacy road's failures as closed telemetry fields.
#include "winnet/legacy/telemetry_error_fields.h"

#include <gtest/gtest.h>

#include "winnet/conflict/runtime_conflict_error.h"
#include "winnet/legacy/legacy_preflight.h"
#include "winnet/legacy/legacy_start_error.h"

namespace vx::winnet {
namespace {

// Exercises TelemetryErrorFields, which turns an error into a small JSON object with a closed set
// of values, or into nothing for an error it does not know. The tests build conflict, start and
// preflight errors, some of them wrapped, and compare the object that comes out. Odd or
// out-of-range input is replaced rather than passed on, so free text from an error does not reach
// these fields.
TEST(TelemetryErrorFieldsTest, OtherErrorsGiveNone) {
  EXPECT_FALSE(TelemetryErrorFields(Error()).has_value());
  EXPECT_FALSE(TelemetryErrorFields(MakeError("boom")).has_value());
}

TEST(TelemetryErrorFieldsTest, AConflictRefusal) {
  // The values are chosen to be corrected: 75000 ms is cut to 60000, -5 is raised to 0, and 12
  // passes unchanged. "maybe" is not an accepted answer and becomes "unknown".
  RuntimeConflictProbeDiagnostics d{.service_elapsed_ms = 75000,
                                    .adapters_elapsed_ms = -5,
                                    .firewall_elapsed_ms = 12,
                                    .shared_access_state = "running",
                                    .active_sharing = "maybe",
                                    .ics_subphase = "sharing_config",
                                    .udp_67_owner_present = true};
  // The reason "weird" comes out as "probe_failed", and the Wrap shows that the conflict is found
  // below an outer error.
  auto fields = TelemetryErrorFields(Wrap(MakeRuntimeConflictError("weird", "", d), "prepare"));
  ASSERT_TRUE(fields.has_value());
  // Comparing the whole object also proves what is absent: the empty phase adds no probe_phase
  // key.
  EXPECT_EQ(*fields, (nlohmann::json{{"operation", "legacy_runtime_conflict_probe"},
                                     {"reason", "probe_failed"},
                                     {"service_elapsed_ms", 60000},
                                     {"adapters_elapsed_ms", 0},
                                     {"firewall_elapsed_ms", 12},
                                     {"ics_elapsed_ms", 0},
                                     {"shared_access_state", "running"},
                                     {"active_sharing", "unknown"},
                                     {"udp_67_owner_present", true},
                                     {"ics_subphase", "sharing_config"}}));
  // With default diagnostics the optional ics_subphase key is left out, while shared_access_state
  // stays and reads "unknown".
  auto phased = TelemetryErrorFields(MakeRuntimeConflictError("probe_failed", "adapters", {}));
  EXPECT_EQ((*phased)["probe_phase"], "adapters");
  EXPECT_FALSE(phased->contains("ics_subphase"));
  EXPECT_EQ((*phased)["shared_access_state"], "unknown");
}

TEST(TelemetryErrorFieldsTest, TheConflictWinsOverTheStartItCaused) {
  Error conflict = MakeRuntimeConflictError("udp_67", "", {});
  // The conflict is the cause inside the start error, so both kinds sit in one chain and the inner
  // one must decide the operation.
  Error start = NewLegacyHotspotOwnershipError(kLegacyStartOwnershipPrepareFailed, conflict);
  auto fields = TelemetryErrorFields(start);
  EXPECT_EQ((*fields)["operation"], "legacy_runtime_conflict_probe");
  EXPECT_EQ((*fields)["reason"], "udp_67");
}

TEST(TelemetryErrorFieldsTest, AStartFailureWrappedTwice) {
  Error start =
      NewLegacyHotspotOwnershipError(kLegacyStartOwnershipJournalFailed, MakeError("disk full"));
  auto fields = TelemetryErrorFields(Wrap(Wrap(start, "a"), "b"));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ((*fields)["operation"], "legacy_hotspot_start");
  EXPECT_EQ((*fields)["reason"], "legacy_hostednetwork_ownership_journal_failed");
  EXPECT_EQ((*fields)["error_kind"], "ownership_failed");
  // Three keys are checked by value; the count of seven catches a key added or dropped among the
  // others.
  EXPECT_EQ(fields->size(), 7u);
}

TEST(TelemetryErrorFieldsTest, APreflightFailure) {
  Error err = MakeLegacyPreflightError(kLegacyNoPhysicalWlan, {}, {});
  EXPECT_EQ(*TelemetryErrorFields(err), (nlohmann::json{{"operation", "legacy_hotspot_preflight"},
                                                        {"reason", "legacy_no_physical_wlan"}}));
}

}  // namespace
}  // namespace vx::winnet
