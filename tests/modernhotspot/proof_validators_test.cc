/*
 * Checks the validators that decide whether an inspection, a start result or an off snapshot
 * proves what was requested. The tests begin with a request and an answer that pass, and the table
 * rows mostly change one field and name the error expected for it. An expected empty string means
 * that the answer is accepted. Identities are written in different spellings on purpose in the
 * passing data, so a comparison by plain text would fail there. The last test covers the random
 * attempt ID and its failure path.
 */
#include "modernhotspot/proof_validators.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/hex.h"
#include "base/random_testing.h"
#include "modernhotspot/op_error.h"

namespace vx::modernhotspot {
namespace {

// Both constants are braced and upper case. The answers below also spell them without braces or in
// lower case, and those spellings must count as the same identity.
constexpr const char* kTun = "{6F1D2C3B-0000-4000-8000-00000000A001}";
constexpr const char* kWiFi = "{6F1D2C3B-0000-4000-8000-00000000B002}";

// Pins made here differ only in their address, so two pins for the same address are equal in every
// field.
RoutePin Pin(const char* ip) {
  return RoutePin{.ip = ip,
                  .interface_guid = "{phys}",
                  .interface_luid = 5,
                  .interface_index = 12,
                  .gateway = "192.0.2.1"};
}

// A request as it stands once the profile and adapter are known: the public profile is that of the
// TUN adapter, so both fields hold the same GUID.
Request ResolvedRequest() {
  return Request{.generation = 4,
                 .attempt_id = "0123456789abcdef0123456789abcdef",
                 .tun_adapter_guid = kTun,
                 .public_profile_guid = kTun,
                 .wifi_adapter_guid = kWiFi,
                 .ssid = "vx-Hotspot",
                 .passphrase = "12345678",
                 .pins = {Pin("192.0.2.10"), Pin("192.0.2.11")}};
}

// Probed, but with only the GUID matched and the other fields at their defaults, which is not
// enough for a ready TUN.
TUNReadiness NotReady() { return TUNReadiness{.probed = true, .guid_matched = true}; }

// The readiness stays unprobed, so the rule for a TUN that is not ready does not apply unless a
// case sets it. The profile GUID equals kTun only after braces and case are set aside.
Inspection Passing() {
  Inspection in;
  in.profile_match_count = 1;
  in.profile.guid = "6f1d2c3b-0000-4000-8000-00000000a001";
  in.wifi_match_count = 1;
  in.wifi_adapter.guid = kWiFi;
  in.capability = kCapabilityEnabled;
  return in;
}

// The number in a case name is the rule it exercises. When several rules are broken at once, the
// lowest one decides the code, because the caller acts on that code alone.
TEST(ValidateInspectionTest, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(Request&, Inspection&)> change;
    std::string code;  // empty: passes
  };
  const Case cases[] = {
      {"passes", [](Request&, Inspection&) {}, ""},
      {"1 two profiles, even not ready",
       [](Request&, Inspection& in) {
         // Breaks rules 1 and 4 together. The answer profile_ambiguous shows that the number of
         // profiles is judged before the readiness.
         in.profile_match_count = 2;
         in.tun_readiness = NotReady();
       },
       "profile_ambiguous"},
      {"2 one profile without GUID", [](Request&, Inspection& in) { in.profile.guid = " "; },
       "profile_not_found"},
      {"3 one profile of another adapter",
       [](Request&, Inspection& in) { in.profile.guid = "{other}"; }, "profile_not_found"},
      {"4 probed, not ready", [](Request&, Inspection& in) { in.tun_readiness = NotReady(); },
       "tun_not_ready"},
      {"4 before 5: no profile, probed and not ready",
       [](Request&, Inspection& in) {
         // Breaks rules 4 and 5 together. A TUN known to be unready explains a missing profile, so
         // tun_not_ready is expected and not profile_not_found.
         in.profile_match_count = 0;
         in.tun_readiness = NotReady();
       },
       "tun_not_ready"},
      {"5 no profile, unprobed", [](Request&, Inspection& in) { in.profile_match_count = 0; },
       "profile_not_found"},
      {"6 no adapter", [](Request&, Inspection& in) { in.wifi_match_count = 0; },
       "wifi_adapter_not_found"},
      {"7 two adapters", [](Request&, Inspection& in) { in.wifi_match_count = 2; },
       "wifi_adapter_ambiguous"},
      {"7 a negative count", [](Request&, Inspection& in) { in.wifi_match_count = -1; },
       "wifi_adapter_ambiguous"},
      {"8 adapter without GUID", [](Request&, Inspection& in) { in.wifi_adapter.guid = ""; },
       "wifi_adapter_not_found"},
      {"9 not the requested adapter",
       [](Request& r, Inspection&) { r.wifi_adapter_guid = "{another}"; },
       "wifi_adapter_not_found"},
      {"9 no adapter requested", [](Request& r, Inspection&) { r.wifi_adapter_guid.clear(); }, ""},
      {"10 disabled", [](Request&, Inspection& in) { in.capability = kCapabilityDisabled; },
       "capability_disabled"},
      {"12 unavailable", [](Request&, Inspection& in) { in.capability = kCapabilityUnavailable; },
       "capability_unavailable"},
      {"12 unknown", [](Request&, Inspection& in) { in.capability = kCapabilityUnknown; },
       "capability_unavailable"},
      {"12 upper case", [](Request&, Inspection& in) { in.capability = Capability("ENABLED"); },
       "capability_unavailable"},
  };
  for (const Case& c : cases) {
    // Both values are made anew for each case, so a change cannot leak into the next one.
    Request r = ResolvedRequest();
    Inspection in = Passing();
    c.change(r, in);
    Error err = ValidateInspection(r, in);
    EXPECT_EQ(ErrorCodeOf(err).str(), c.code) << c.name;
    if (err) {
      EXPECT_EQ(FirstOpError(err)->phase, kPhaseInspect) << c.name;
      // These errors are verdicts on the data and wrap no other error, so no cause is expected.
      EXPECT_FALSE(err.cause()) << c.name;
    }
  }
}

// The pins are listed in the reverse of the request's order and the adapter GUID has no braces.
// Since this result is accepted, the proof depends on neither the order of the pins nor the
// braces.
StartResult ProvenStart() {
  StartResult r;
  r.operation_status = kOperationSuccess;
  r.snapshot = Snapshot{.operational_state = kStateOn,
                        .ssid = "vx-Hotspot",
                        .public_profile_guid = kTun,
                        .wifi_adapter_guid = "6F1D2C3B-0000-4000-8000-00000000B002",
                        .client_count = 0};
  r.applied_pins = {Pin("192.0.2.11"), Pin("192.0.2.10")};
  return r;
}

// The hotspot's identity and state are judged under one message, the pins under another. The SSID
// must match byte for byte, so a change of case or a trailing blank fails, while GUIDs are
// compared more loosely. Every requested pin must be there in full: a missing one or one with
// another gateway fails.
TEST(ValidateStartResultTest, Proofs) {
  const std::string snapshot_error = "start snapshot does not prove the requested hotspot";
  const std::string pins_error = "start result does not prove all endpoint pins";
  struct Case {
    const char* name;
    std::function<void(StartResult&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"proven", [](StartResult&) {}, ""},
      {"braced upper-case adapter",
       [](StartResult& r) {
         r.snapshot.wifi_adapter_guid = "{6F1D2C3B-0000-4000-8000-00000000B002}";
       },
       ""},
      {"not success", [](StartResult& r) { r.operation_status = kOperationNotOwned; },
       snapshot_error},
      {"not on", [](StartResult& r) { r.snapshot.operational_state = kStateStarting; },
       snapshot_error},
      {"SSID differs in case", [](StartResult& r) { r.snapshot.ssid = "vx-hotspot"; },
       snapshot_error},
      {"SSID with a blank", [](StartResult& r) { r.snapshot.ssid = "vx-Hotspot "; },
       snapshot_error},
      {"another profile", [](StartResult& r) { r.snapshot.public_profile_guid = "{x}"; },
       snapshot_error},
      {"no adapter", [](StartResult& r) { r.snapshot.wifi_adapter_guid.clear(); }, snapshot_error},
      {"negative clients", [](StartResult& r) { r.snapshot.client_count = -1; }, snapshot_error},
      {"a pin short", [](StartResult& r) { r.applied_pins.pop_back(); }, pins_error},
      {"a pin with another gateway",
       [](StartResult& r) { r.applied_pins[0].gateway = "192.0.2.9"; }, pins_error},
  };
  for (const Case& c : cases) {
    StartResult r = ProvenStart();
    c.change(r);
    EXPECT_EQ(ValidateStartResult(ResolvedRequest(), r).text(), c.error) << c.name;
  }
}

// Only a definite off state counts, so an unknown one is refused. An identity that the snapshot
// leaves empty is accepted, but one that is given must match the request, again without regard to
// braces or case.
TEST(ValidateOffSnapshotTest, Proofs) {
  struct Case {
    const char* name;
    Snapshot snapshot;
    std::string error;
  };
  const Case cases[] = {
      {"off, no identities", {.operational_state = kStateOff}, ""},
      {"off, same identities",
       {.operational_state = kStateOff,
        .public_profile_guid = "6f1d2c3b-0000-4000-8000-00000000a001",
        .wifi_adapter_guid = kWiFi},
       ""},
      {"unknown is not off", {.operational_state = kStateUnknown}, "hotspot is not off"},
      {"on", {.operational_state = kStateOn}, "hotspot is not off"},
      {"another profile",
       {.operational_state = kStateOff, .public_profile_guid = "{x}"},
       "off snapshot public profile mismatch"},
      {"another adapter",
       {.operational_state = kStateOff, .wifi_adapter_guid = "{x}"},
       "off snapshot WiFi adapter mismatch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateOffSnapshot(ResolvedRequest(), c.snapshot).text(), c.error) << c.name;
  }
}

// An ID is 32 lower-case hex digits, which is 16 bytes of randomness. The two good draws come
// first, because the failure object makes the source fail from its construction until the end of
// the test. The failed draw must return the source's error rather than a weak or empty ID.
TEST(RandomAttemptIDTest, LowerHexOrTheSourceError) {
  auto a = RandomAttemptID();
  auto b = RandomAttemptID();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(IsLowerHex(*a, 32)) << *a;
  EXPECT_NE(*a, *b);
  vx::testing::ScopedRandomFailure fail;
  auto failed = RandomAttemptID();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(HasCode(failed.error(), "random_failed"));
}

}  // namespace
}  // namespace vx::modernhotspot
