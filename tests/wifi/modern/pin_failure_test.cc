// The telemetry fields of a failed route-pin step.
#include "wifi/modern/pin_failure.h"

#include <gtest/gtest.h>

#include "modernhotspot/op_error.h"

namespace vx::wifi {
namespace {

namespace mh = modernhotspot;

// The cause carries the text of the failed system call. The expected codes below depend on it,
// since many rows share prepare_failed and differ only in the cause.
Error Pin(const char* code, const char* cause) {
  return mh::MakeOpError(mh::ErrorCode(code), mh::kPhasePrepare, MakeError(cause));
}

mh::PhysicalRoute Route(const char* endpoint, uint32_t index) {
  mh::PhysicalRoute r;
  r.endpoint = *IpAddress::Parse(endpoint);
  r.interface_index = index;
  // The gateway follows the endpoint's family, so routes of one family built here share a gateway
  // and differ only in endpoint and interface index.
  r.gateway = *IpAddress::Parse(r.endpoint.Is4() ? "192.168.1.1" : "fe80::1");
  return r;
}

// Runs the three functions on the same error, as the fields are meant to agree. For prepare_failed
// with "route already exists" they give route_conflict, create and rolled_back. The last two rows
// show the defaults for errors no rule matches: unknown, create and failed.
TEST(PinFailureTest, CodePhaseAndJournalFollowTheFirstRuleThatHolds) {
  struct Case {
    Error err;
    const char* code;
    const char* phase;
    const char* journal;
  };
  // The second error of the join stands for a failed undo. It outweighs the failed create in front
  // of it, so the code becomes route_rollback_failed and the journal counts as failed, not as
  // rolled back.
  const Error rollback = Join({Pin("prepare_failed", "CreateIpForwardEntry2: access denied"),
                               MakeError("DeleteIpForwardEntry2: not found")});
  const Case cases[] = {
      {Pin("prepare_failed", "CreateIpForwardEntry2: 5"), "route_create_failed", "create",
       "rolled_back"},
      {rollback, "route_rollback_failed", "rollback", "failed"},
      // The rule reads the cause too, without regard to case.
      {Pin("prepare_failed", "deleteipforwardentry2 failed"), "route_rollback_failed", "rollback",
       "failed"},
      {Pin("prepare_failed", "release result missing"), "route_rollback_failed", "rollback",
       "failed"},
      {Pin("prepare_result_invalid", "GetBestRoute2 says otherwise"), "route_verify_failed",
       "verify", "rolled_back"},
      {Pin("prepare_failed", "路由未生效"), "route_verify_failed", "verify", "rolled_back"},
      {Pin("prepare_failed", "GetIpForwardEntry2: 1168"), "route_lookup_failed", "create",
       "rolled_back"},
      {Pin("prepare_failed", "route already exists"), "route_conflict", "create", "rolled_back"},
      {Pin("prepare_result_invalid", "odd"), "prepare_result_invalid", "verify", "rolled_back"},
      {Pin("journal_conflict", "someone else"), "journal_conflict", "create", "clean"},
      {Pin("attempt_active", "busy"), "attempt_active", "create", "clean"},
      {Pin("feature_disabled", "off"), "feature_disabled", "create", "clean"},
      {Pin("journal_failed", "disk full during transition"), "journal_failed", "update", "failed"},
      {Pin("journal_failed", "pins_active stage"), "journal_failed", "update", "failed"},
      {Pin("start_failed", "odd"), "unknown", "create", "failed"},
      {MakeError("no modern error"), "unknown", "create", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.text());
    const std::string code = NormalizeModernPinErrorCode(c.err);
    EXPECT_EQ(code, c.code);
    // The phase is worked out from the normalized code together with the error, so the code has to
    // be computed first.
    EXPECT_EQ(ModernPinPhaseForError(code, c.err), c.phase);
    EXPECT_EQ(ModernPinJournalStatus(c.err), c.journal);
  }
}

TEST(PinFailureTest, DetailAppendsTheModernCause) {
  const Error err = Wrap(Pin("prepare_failed", "CreateIpForwardEntry2: 5"), "pins");
  // The detail is the full text of the wrapped error, a space, and the cause of the modern error
  // inside it. An error without a modern one keeps just its own text.
  EXPECT_EQ(ModernPinLocalDetail(err), err.text() + " CreateIpForwardEntry2: 5");
  EXPECT_EQ(ModernPinLocalDetail(MakeError("plain")), "plain");
  // A join signals a failed cleanup only when it holds two errors, the failure and that of its
  // undo. A join of one does not count, and in both cases the join is found through the wrapper.
  EXPECT_FALSE(HasModernPinCleanupFailure(Wrap(Join({MakeError("only")}), "x")));
  EXPECT_TRUE(HasModernPinCleanupFailure(Wrap(Join({MakeError("a"), MakeError("b")}), "x")));
}

TEST(PinFailureTest, RouteIsTheNamedOneOrTheFirstOfAUniformSet) {
  // The sets differ in one property each: same shares interface, gateway and family, mixed has
  // interfaces 12 and 7, and families shares the interface but not the address family.
  const auto one = std::vector{Route("203.0.113.5", 12)};
  const auto same = std::vector{Route("203.0.113.5", 12), Route("203.0.113.6", 12)};
  const auto mixed = std::vector{Route("203.0.113.5", 12), Route("203.0.113.6", 7)};
  const auto families = std::vector{Route("203.0.113.5", 12), Route("2001:db8::5", 12)};
  const Error anonymous = Pin("prepare_failed", "CreateIpForwardEntry2: 5");
  const Error named = Pin("prepare_failed", "CreateIpForwardEntry2(203.0.113.6): 5");

  EXPECT_FALSE(PinFailureRoute(anonymous, {}).has_value());
  EXPECT_EQ(PinFailureRoute(anonymous, one)->endpoint.ToString(), "203.0.113.5");
  EXPECT_EQ(PinFailureRoute(named, mixed)->endpoint.ToString(), "203.0.113.6");
  EXPECT_EQ(PinFailureRoute(anonymous, same)->endpoint.ToString(), "203.0.113.5");
  EXPECT_FALSE(PinFailureRoute(anonymous, mixed).has_value());
  EXPECT_FALSE(PinFailureRoute(anonymous, families).has_value());
}

TEST(PinFailureTest, FieldsAskTheKindOnlyOfAFoundRoute) {
  std::vector<uint32_t> asked;
  // Notes each index it is asked about, so the test can prove that no lookup happened. Any index
  // but 12 gets a kind the telemetry does not accept.
  auto probe = [&](uint32_t index) -> Result<std::string> {
    asked.push_back(index);
    return std::string(index == 12 ? "wifi" : "bluetooth");
  };
  const Error err = Pin("prepare_failed", "CreateIpForwardEntry2: 5");

  // Compared as a whole, so an additional field would fail the test as well as a missing or wrong
  // one.
  telemetry::Extra fields = ModernPinFailureExtra(err, {Route("2001:db8::5", 12)}, probe);
  EXPECT_EQ(fields, (telemetry::Extra{{"pin_phase", "create"},
                                      {"pin_error_code", "route_create_failed"},
                                      {"journal_status", "rolled_back"},
                                      {"interface_kind", "wifi"},
                                      {"address_family", "ipv6"}}));

  // A kind outside the three is ignored.
  fields = ModernPinFailureExtra(err, {Route("203.0.113.5", 7)}, probe);
  EXPECT_EQ(fields["interface_kind"], "unknown");
  EXPECT_EQ(fields["address_family"], "ipv4");

  // Two routes on different interfaces, neither named: no route.
  asked.clear();
  // Without a route the address family is left out altogether, while the interface kind is still
  // present as unknown. The probe must not be called, since there is no single index to ask about.
  fields = ModernPinFailureExtra(err, {Route("203.0.113.5", 12), Route("203.0.113.6", 7)}, probe);
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(fields.contains("address_family"));
  EXPECT_EQ(fields["interface_kind"], "unknown");

  auto failing = [](uint32_t) -> Result<std::string> { return MakeError("no row"); };
  // A probe that fails is not passed on as an error: the kind falls back to unknown, just as for a
  // kind that is not accepted.
  fields = ModernPinFailureExtra(err, {Route("203.0.113.5", 12)}, failing);
  EXPECT_EQ(fields["interface_kind"], "unknown");
}

}  // namespace
}  // namespace vx::wifi
