// The start classification as a table over phase, command outcome, profile
// and cause; the retry rule; the ownership errors; and the normalised text.
#include "winnet/legacy/legacy_start_error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "winnet/legacy/wlan_native_error.h"

namespace vx::winnet {
namespace {

// Builds a failed command whose kind and exit code can vary. Rows pass -1 as the exit code for
// commands that were cancelled or timed out.
CommandResult Failed(std::string kind, int exit_code = 87) {
  return {.status = "failed", .exit_code = exit_code, .duration_ms = 5, .error_kind = kind};
}

// The first members are the classifier's inputs and the last ones the normalised record it must
// return. The expected words are kept apart from the inputs because normalising can change them.
struct ClassifyCase {
  const char* name;
  std::string phase;
  CommandResult command;
  WLANProfile profile;
  // A flag instead of an Error keeps the rows short; the loop turns true into a "query failed"
  // error.
  bool profile_error;
  Error cause;
  // Expected record.
  std::string reason, want_phase, kind, supported, status;
};

// Cancellation outranks the command's own kind, and a timeout is recognised from either the cause
// or the kind. For a failed "set", {"yes", "inactive"} is transient, while a query error or
// "unknown" support gives state_unknown and an active network gives command_failed. A "start" with
// an empty profile and no query error is command_failed, so unknown words alone do not make its
// state unknown.
TEST(LegacyStartClassifyTest, Table) {
  // Most rows share this cause, so differences between their reasons must come from the phase,
  // command, profile or query error.
  Error native = MakeWlanHostedNetworkNativeError(kWlanOpConnection, 87, 2);
  const ClassifyCase cases[] = {
      {"canceled",
       "set",
       Failed("exec_failed", -1),
       {1, "yes", "inactive"},
       false,
       Wrap(ContextCanceled(), "x"),
       "legacy_hostednetwork_canceled",
       "set",
       "exec_failed",
       "yes",
       "inactive"},
      {"deadline cause",
       "start",
       Failed("exit_nonzero"),
       {},
       false,
       DeadlineExceeded(),
       "legacy_hostednetwork_timeout",
       "start",
       "exit_nonzero",
       "unknown",
       "unknown"},
      {"timeout kind",
       "set",
       Failed("timeout", -1),
       {1, "yes", "inactive"},
       false,
       native,
       "legacy_hostednetwork_timeout",
       "set",
       "timeout",
       "yes",
       "inactive"},
      {"transient inactive",
       "set",
       Failed("exit_nonzero"),
       {1, "yes", "inactive"},
       false,
       native,
       "legacy_hostednetwork_transient_inactive",
       "set",
       "exit_nonzero",
       "yes",
       "inactive"},
      {"set with query error",
       "set",
       Failed("exit_nonzero"),
       {1, "yes", "inactive"},
       true,
       native,
       "legacy_hostednetwork_state_unknown",
       "set",
       "exit_nonzero",
       "yes",
       "inactive"},
      {"set while active",
       "set",
       Failed("exit_nonzero"),
       {1, "yes", "active"},
       false,
       native,
       "legacy_hostednetwork_command_failed",
       "set",
       "exit_nonzero",
       "yes",
       "active"},
      {"set with unknown support",
       "set",
       Failed("exit_nonzero"),
       {1, "unknown", "inactive"},
       false,
       native,
       "legacy_hostednetwork_state_unknown",
       "set",
       "exit_nonzero",
       "unknown",
       "inactive"},
      {"start with empty profile",
       "start",
       Failed("exit_nonzero"),
       {},
       false,
       native,
       "legacy_hostednetwork_command_failed",
       "start",
       "exit_nonzero",
       "unknown",
       "unknown"},
      {"start with query error",
       "start",
       Failed("exit_nonzero"),
       {},
       true,
       native,
       "legacy_hostednetwork_state_unknown",
       "start",
       "exit_nonzero",
       "unknown",
       "unknown"},
      {"unknown words normalised",
       "bogus",
       Failed("weird"),
       {0, "maybe", "odd"},
       false,
       native,
       "legacy_hostednetwork_command_failed",
       "set",
       "exec_failed",
       "unknown",
       "unknown"},
      {"empty cause",
       "set",
       Failed("exec_failed"),
       {1, "no", "unavailable"},
       false,
       Error(),
       "legacy_hostednetwork_command_failed",
       "set",
       "exec_failed",
       "no",
       "unavailable"},
  };
  for (const ClassifyCase& c : cases) {
    Error profile_error = c.profile_error ? MakeError("query failed") : Error();
    Error err =
        ClassifyLegacyHotspotStartError(c.phase, c.command, c.profile, profile_error, c.cause);
    const auto* e = As<LegacyHotspotStartError>(err);
    // A failed ASSERT leaves the whole test, so the rows after a wrongly typed error are not
    // checked.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->reason, c.reason) << c.name;
    // The reason doubles as the error's code, so callers can branch on it without unpacking the
    // record.
    EXPECT_EQ(err.code(), c.reason) << c.name;
    EXPECT_EQ(e->phase, c.want_phase) << c.name;
    EXPECT_EQ(e->error_kind, c.kind) << c.name;
    // The exit code is passed through as it came, unlike the words around it, which are replaced
    // when unrecognised.
    EXPECT_EQ(e->exit_code, c.command.exit_code) << c.name;
    // "maybe" from the profile must come out as "unknown", so the record holds only words its
    // readers expect.
    EXPECT_EQ(e->hosted_supported, c.supported) << c.name;
    EXPECT_EQ(e->hosted_status, c.status) << c.name;
    // The cause must be the very error passed in, wrapper included: the cancelled row keeps the
    // Wrap and not just the ContextCanceled inside it. The last row checks that an empty cause
    // stays empty.
    EXPECT_TRUE(err.cause().SameAs(c.cause)) << c.name;
  }
}

// The cause "boom" is missing from the expected text on purpose: it is reached through cause(),
// and the text holds only the fixed fields.
TEST(LegacyStartClassifyTest, TextShowsTheNormalisedFields) {
  Error err = ClassifyLegacyHotspotStartError("set", Failed("exit_nonzero"), {1, "yes", "inactive"},
                                              {}, MakeError("boom"));
  EXPECT_EQ(err.text(),
            "legacy hotspot start failed: reason=legacy_hostednetwork_transient_inactive "
            "phase=set error_kind=exit_nonzero exit=87 supported=yes status=inactive");
}

// Each field falls back on its own: an unknown reason becomes command_failed, the phase "set", the
// kind "exec_failed", and both hosted words "unknown", including one that is empty.
TEST(LegacyStartClassifyTest, ARecordWithForeignWordsPrintsKnownOnes) {
  LegacyHotspotStartError record;
  record.reason = "foo";
  record.phase = "bar";
  record.error_kind = "baz";
  record.hosted_supported = "";
  record.hosted_status = "up";
  // The normalised record is returned as a separate object, and the checks below read that one.
  LegacyHotspotStartError n = record.Normalized();
  EXPECT_EQ(n.reason, "legacy_hostednetwork_command_failed");
  EXPECT_EQ(n.phase, "set");
  EXPECT_EQ(n.error_kind, "exec_failed");
  EXPECT_EQ(n.hosted_supported, "unknown");
  EXPECT_EQ(n.hosted_status, "unknown");
  // An unrecognised ownership reason falls back to command_failed, but the phase and kind still
  // say that ownership failed, so the text does not pass for a failed command.
  Error err = NewLegacyHotspotOwnershipError("foo", {});
  EXPECT_EQ(err.text(),
            "legacy hotspot start failed: reason=legacy_hostednetwork_command_failed "
            "phase=ownership_prepare error_kind=ownership_failed exit=-1 supported=unknown "
            "status=unknown");
}

// A retry needs the transient reason and a cause that came from the call itself. The refused SSID
// and key rows use the same phase, command and profile as the transient one, so only the operation
// inside the native error rules them out: repeating a rejected value would fail again.
TEST(LegacyStartRetryTest, OnlyTheTransientConfigureFailureIsRetryable) {
  Error native = MakeWlanHostedNetworkNativeError(kWlanOpConnection, 87, 0);
  // Built by the classifier and not by hand, so this test also breaks if the classification and
  // the retry rule drift apart.
  Error transient = ClassifyLegacyHotspotStartError("set", Failed("exit_nonzero"),
                                                    {1, "yes", "inactive"}, {}, native);
  struct Case {
    const char* name;
    Error err;
    bool want;
  } cases[] = {
      {"transient", transient, true},
      {"wrapped transient", Wrap(transient, "start legacy hotspot"), true},
      {"active",
       ClassifyLegacyHotspotStartError("set", Failed("exit_nonzero"), {1, "yes", "active"}, {},
                                       native),
       false},
      {"timeout",
       ClassifyLegacyHotspotStartError("set", Failed("timeout"), {1, "yes", "inactive"}, {},
                                       native),
       false},
      {"SSID refused before Windows was called",
       ClassifyLegacyHotspotStartError(
           "set", Failed("exit_nonzero"), {1, "yes", "inactive"}, {},
           MakeWlanHostedNetworkNativeError(kWlanOpValidateSsid, 87, 0)),
       false},
      {"key refused before Windows was called",
       ClassifyLegacyHotspotStartError(
           "set", Failed("exit_nonzero"), {1, "yes", "inactive"}, {},
           Wrap(MakeWlanHostedNetworkNativeError(kWlanOpValidateKey, 87, 0), "configure")),
       false},
      {"ownership", NewLegacyHotspotOwnershipError(kLegacyStartOwnershipJournalFailed, {}), false},
      {"plain", native, false},
      {"empty", Error(), false},
  };
  // The wrapped rows show that both the start error and the native operation are found through
  // Wrap. An error of another type and an empty one give false, so callers need not check first.
  for (const Case& c : cases) EXPECT_EQ(IsLegacyHotspotStartRetryable(c.err), c.want) << c.name;
}

// The caller passes only a reason and a cause; the phase is derived from the reason, so the two
// cannot disagree for the known reasons.
TEST(LegacyOwnershipErrorTest, PhaseFollowsTheReason) {
  Error cause = MakeError("journal busy");
  struct Case {
    std::string_view reason, phase;
  } cases[] = {
      {kLegacyStartOwnershipPrepareFailed, kLegacyPhaseOwnershipPrepare},
      {kLegacyStartOwnershipJournalFailed, kLegacyPhaseOwnershipJournal},
  };
  for (const Case& c : cases) {
    Error err = NewLegacyHotspotOwnershipError(c.reason, cause);
    const auto* e = As<LegacyHotspotStartError>(err);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(e->phase, c.phase);
    EXPECT_EQ(e->error_kind, "ownership_failed");
    // No command result is passed in for an ownership failure, so the exit code is -1 and the
    // hosted words below are "unknown".
    EXPECT_EQ(e->exit_code, -1);
    EXPECT_EQ(e->hosted_supported, "unknown");
    EXPECT_EQ(e->hosted_status, "unknown");
    // The cause is kept as the same error object, so a caller can still match the journal failure
    // behind the start error.
    EXPECT_TRUE(err.cause().SameAs(cause));
  }
}

}  // namespace
}  // namespace vx::winnet
