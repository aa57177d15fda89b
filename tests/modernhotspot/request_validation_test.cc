/*
 * Fixes the rules by which routes, pins, attempt ids and start requests are accepted or refused,
 * largely through tables that compare the exact error text. Routes are first normalized into
 * canonical pins; pins are then validated alone or as part of a resolved request. Helpers build a
 * valid value and a case usually alters one part, so the expected text shows which rule caught it.
 * Where several parts are bad, the text also fixes the order of the checks.
 */
#include "modernhotspot/request_validation.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::modernhotspot {
namespace {

// Dereferences the parse result unchecked, so it is only for literals known to parse.
IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

// The LUID is fixed at 5 and the index defaults to 12, so two routes differ only in what a case
// passes in.
PhysicalRoute Route(const char* endpoint, const char* guid, const char* gateway,
                    uint32_t index = 12) {
  return PhysicalRoute{.endpoint = Ip(endpoint),
                       .interface_guid = guid,
                       .interface_luid = 5,
                       .interface_index = index,
                       .gateway = Ip(gateway)};
}

TEST(NormalizePrepareRequestTest, Cases) {
  // Only the index is set, so this route is not all-zero: it is not skipped but fails the endpoint
  // check.
  PhysicalRoute absent_but_indexed;
  absent_but_indexed.interface_index = 3;
  PhysicalRoute no_gateway = Route("192.0.2.10", "{a}", "192.0.2.1");
  no_gateway.gateway = IpAddress();
  // The GUID is a single space and counts as missing. The LUID of 5 does not make up for it, since
  // both are required.
  PhysicalRoute no_identity = Route("192.0.2.10", " ", "192.0.2.1");
  struct Case {
    const char* name;
    std::vector<PhysicalRoute> routes;
    std::string error;  // empty: passes
    size_t pins = 0;
  };
  const Case cases[] = {
      {"one route", {Route("192.0.2.10", "{A}", "192.0.2.1")}, "", 1},
      {"repeated route merged",
       {Route("192.0.2.10", "{A}", "192.0.2.1"), Route("192.0.2.10", " {a} ", "192.0.2.1")},
       "",
       1},
      {"two endpoints",
       {Route("192.0.2.10", "{a}", "192.0.2.1"), Route("2001:db8::5", "{a}", "fe80::1")},
       "",
       2},
      {"two paths to one endpoint",
       {Route("192.0.2.10", "{a}", "192.0.2.1"), Route("192.0.2.10", "{b}", "192.0.2.1")},
       "one endpoint resolves to multiple physical routes"},
      {"mapped endpoint is the same endpoint",
       {Route("192.0.2.10", "{a}", "192.0.2.1"), Route("::ffff:192.0.2.10", "{a}", "192.0.2.9")},
       "one endpoint resolves to multiple physical routes"},
      {"all-zero route skipped", {PhysicalRoute{}, Route("192.0.2.10", "{a}", "192.0.2.1")}, "", 1},
      {"only all-zero routes",
       {PhysicalRoute{}, PhysicalRoute{}},
       "at least one literal endpoint route is required"},
      {"no routes", {}, "at least one literal endpoint route is required"},
      {"absent endpoint with an index",
       {absent_but_indexed},
       "route endpoint must be a literal IP"},
      {"mapped endpoint against an IPv6 gateway",
       {Route("::ffff:192.0.2.10", "{a}", "fe80::1")},
       "invalid route pin gateway"},
      {"index 0", {Route("192.0.2.10", "{a}", "192.0.2.1", 0)}, "invalid route pin gateway"},
      {"on-link gateway", {Route("192.0.2.10", "{a}", "0.0.0.0")}, "", 1},
      {"unspecified endpoint", {Route("0.0.0.0", "{a}", "192.0.2.1")}, "invalid route pin IP"},
      {"absent gateway", {no_gateway}, "invalid route pin gateway"},
      {"no physical identity", {no_identity}, "route pin missing physical GUID/LUID identity"},
  };
  for (const Case& c : cases) {
    auto pins = NormalizePrepareRequest(c.routes);
    if (c.error.empty()) {
      // The value may be read only after this check, and the error only after its opposite in the
      // other branch.
      ASSERT_TRUE(pins.ok()) << c.name << ": " << pins.error().text();
      EXPECT_EQ(pins->size(), c.pins) << c.name;
    } else {
      ASSERT_FALSE(pins.ok()) << c.name;
      EXPECT_EQ(pins.error().text(), c.error) << c.name;
    }
  }
}

TEST(NormalizePrepareRequestTest, PinsAreUnmappedCanonicalAndInFirstOrder) {
  // The first and third routes are the same once lower-cased, trimmed and compressed:
  // 2001:DB8:0::7 becomes 2001:db8::7 and " {ABC} " becomes {abc}. Three routes therefore give two
  // pins, and the merged one keeps the place of its first appearance.
  auto pins = NormalizePrepareRequest({Route("2001:DB8:0::7", " {ABC} ", "FE80::1"),
                                       Route("::ffff:192.0.2.10", "{abc}", "::ffff:192.0.2.1"),
                                       Route("2001:db8::7", "{abc}", "fe80::1")});
  ASSERT_TRUE(pins.ok()) << pins.error().text();
  ASSERT_EQ(pins->size(), 2u);
  EXPECT_EQ((*pins)[0], (RoutePin{.ip = "2001:db8::7",
                                  .interface_guid = "{abc}",
                                  .interface_luid = 5,
                                  .interface_index = 12,
                                  .gateway = "fe80::1"}));
  EXPECT_EQ((*pins)[1].ip, "192.0.2.10");
  // Normalizing unmaps the gateway too. ValidatePinsMode does not: it refuses a mapped gateway for
  // an IPv4 pin, so pins have to be normalized first.
  EXPECT_EQ((*pins)[1].gateway, "192.0.2.1");
}

// A pin with full physical identity, so that only its two addresses can make it fail.
RoutePin Pin(std::string ip, std::string gateway) {
  return RoutePin{.ip = std::move(ip),
                  .interface_guid = "{a}",
                  .interface_luid = 5,
                  .interface_index = 12,
                  .gateway = std::move(gateway)};
}

// Within a pin the address is checked first, then gateway and index, then the identity. The first
// pin that fails ends the check.
TEST(ValidatePinsTest, Rules) {
  RoutePin no_guid = Pin("192.0.2.10", "192.0.2.1");
  no_guid.interface_guid = "  ";
  RoutePin no_luid = Pin("192.0.2.10", "192.0.2.1");
  no_luid.interface_luid = 0;
  RoutePin long_guid = Pin("192.0.2.10", "192.0.2.1");
  // One character over the limit of 256; max_guid below sits exactly on it.
  long_guid.interface_guid = std::string(257, 'a');
  RoutePin max_guid = Pin("192.0.2.10", "192.0.2.1");
  max_guid.interface_guid = std::string(256, 'a');
  RoutePin index0 = Pin("192.0.2.10", "192.0.2.1");
  index0.interface_index = 0;
  // Breaks two rules on purpose. Expecting the gateway text for this pin proves that the index is
  // checked before the identity.
  index0.interface_luid = 0;
  struct Case {
    const char* name;
    std::vector<RoutePin> pins;
    bool require_identity;
    std::string error;
  };
  const Case cases[] = {
      {"empty", {}, true, ""},
      {"plain", {Pin("192.0.2.10", "192.0.2.1")}, true, ""},
      {"v6", {Pin("2001:db8::1", "fe80::1%3")}, true, ""},
      {"unparsable IP", {Pin("host", "192.0.2.1")}, true, "invalid route pin IP"},
      {"unspecified IP", {Pin("0.0.0.0", "192.0.2.1")}, true, "invalid route pin IP"},
      {"unspecified v6 IP", {Pin("::", "fe80::1")}, true, "invalid route pin IP"},
      {"mapped unspecified IP", {Pin("::ffff:0.0.0.0", "192.0.2.1")}, true, "invalid route pin IP"},
      {"multicast IP", {Pin("224.0.0.1", "192.0.2.1")}, true, "invalid route pin IP"},
      {"unparsable gateway", {Pin("192.0.2.10", "")}, true, "invalid route pin gateway"},
      {"multicast gateway", {Pin("192.0.2.10", "239.1.1.1")}, true, "invalid route pin gateway"},
      {"on-link gateway", {Pin("192.0.2.10", "0.0.0.0")}, true, ""},
      {"families differ", {Pin("192.0.2.10", "fe80::1")}, true, "invalid route pin gateway"},
      {"mapped gateway counts as IPv6",
       {Pin("192.0.2.10", "::ffff:192.0.2.1")},
       true,
       "invalid route pin gateway"},
      {"mapped IP counts as IPv4", {Pin("::ffff:192.0.2.10", "192.0.2.1")}, true, ""},
      {"index 0 before identity", {index0}, true, "invalid route pin gateway"},
      {"no GUID", {no_guid}, true, "route pin missing physical GUID/LUID identity"},
      {"no LUID", {no_luid}, true, "route pin missing physical GUID/LUID identity"},
      {"no identity, not required", {no_guid, no_luid}, false, ""},
      {"GUID too long", {long_guid}, false, "route pin physical GUID too long"},
      {"GUID at the limit", {max_guid}, true, ""},
      {"duplicate",
       {Pin("192.0.2.10", "192.0.2.1"), Pin("::ffff:192.0.2.10", "192.0.2.1")},
       true,
       "duplicate route pin"},
      {"first failure wins",
       {Pin("192.0.2.10", "fe80::1"), Pin("host", "x")},
       true,
       "invalid route pin gateway"},
  };
  for (const Case& c : cases) {
    Error err = ValidatePinsMode(c.pins, c.require_identity);
    EXPECT_EQ(err.text(), c.error) << c.name;
  }
  // The same pin through both wrappers: ValidatePins does not require the identity,
  // ValidatePinsStrict does.
  EXPECT_EQ(ValidatePins({no_guid}).text(), "");
  EXPECT_EQ(ValidatePinsStrict({no_guid}).text(), "route pin missing physical GUID/LUID identity");
}

// Upper and lower case may be mixed. The refused ids are one digit short, one digit too long,
// empty, or of the right length with a letter beyond f.
TEST(ValidAttemptIDTest, ExactlyThirtyTwoHexDigits) {
  EXPECT_TRUE(ValidAttemptID("0123456789abcdef0123456789ABCDEF"));
  EXPECT_FALSE(ValidAttemptID("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(ValidAttemptID("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(ValidAttemptID("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(ValidAttemptID(""));
}

// Valid as it stands; the passphrase has eight bytes, the fewest allowed.
StartRequest GoodStart() {
  return StartRequest{.tun_adapter_guid = "{tun}", .ssid = "vx-hotspot", .passphrase = "12345678"};
}

TEST(ValidateStartWithTUNRequestTest, ByteLimits) {
  // "é" is two bytes: 16 of them are 32 bytes, 17 are 34.
  std::string e16, e17;
  // Built from escaped bytes so the length does not depend on the encoding of the source: 16 times
  // 2 is 32 and passes, one more makes 34 and fails.
  for (int i = 0; i < 16; ++i) e16 += "\xc3\xa9";
  e17 = e16 + "\xc3\xa9";
  struct Case {
    const char* name;
    std::string tun, ssid, passphrase, error;
  };
  // The SSID may have 1 to 32 bytes and the passphrase 8 to 63. The TUN identity is trimmed before
  // the empty check but the SSID is not, so a single space is a valid SSID. With all three empty
  // only the TUN text comes back, which fixes the order.
  const Case cases[] = {
      {"good", "{tun}", "vx", "12345678", ""},
      {"blank TUN", " \t", "vx", "12345678", "missing TUN public profile lookup identity"},
      {"TUN checked first", "", "", "", "missing TUN public profile lookup identity"},
      {"empty SSID", "{tun}", "", "12345678", "invalid SSID length"},
      {"32-byte SSID", "{tun}", std::string(32, 's'), "12345678", ""},
      {"33-byte SSID", "{tun}", std::string(33, 's'), "12345678", "invalid SSID length"},
      {"32 bytes of two-byte characters", "{tun}", e16, "12345678", ""},
      {"17 two-byte characters", "{tun}", e17, "12345678", "invalid SSID length"},
      {"blank SSID is not trimmed", "{tun}", " ", "12345678", ""},
      {"7-byte passphrase", "{tun}", "vx", "1234567", "invalid passphrase length"},
      {"8-byte passphrase", "{tun}", "vx", "12345678", ""},
      {"63-byte passphrase", "{tun}", "vx", std::string(63, 'p'), ""},
      {"64-byte passphrase", "{tun}", "vx", std::string(64, 'p'), "invalid passphrase length"},
  };
  for (const Case& c : cases) {
    StartRequest r{.tun_adapter_guid = c.tun, .ssid = c.ssid, .passphrase = c.passphrase};
    EXPECT_EQ(ValidateStartWithTUNRequest(r).text(), c.error) << c.name;
  }
  // A 32-character SSID of multi-byte characters is over the limit.
  std::string chars32;
  // Three bytes each, so 32 characters make 96 bytes. A check that counted characters would let
  // this through.
  for (int i = 0; i < 32; ++i) chars32 += "\xe4\xb8\xad";
  StartRequest r = GoodStart();
  r.ssid = chars32;
  EXPECT_EQ(ValidateStartWithTUNRequest(r).text(), "invalid SSID length");
}

// A complete request with every identity field set and one strict pin; cases spoil a copy of it.
Request Resolved() {
  return Request{.generation = 1,
                 .attempt_id = "0123456789abcdef0123456789abcdef",
                 .tun_adapter_guid = "{tun}",
                 .public_profile_guid = "{tun}",
                 .wifi_adapter_guid = "{wifi}",
                 .ssid = "vx",
                 .passphrase = "12345678",
                 .pins = {Pin("192.0.2.10", "192.0.2.1")}};
}

TEST(ValidateResolvedRequestTest, Identity) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; one that captured
    // would not convert.
    void (*change)(Request&);
    std::string error;
  };
  // Each fault in generation, attempt id or GUIDs gives the same text, and blank GUIDs count as
  // missing. Pins may be empty, but those present are held to the strict rule: a LUID of 0 is
  // refused here, though a recovery request may carry it.
  const Case cases[] = {
      {"resolved", [](Request&) {}, ""},
      {"upper-case attempt id",
       [](Request& r) { r.attempt_id = "0123456789ABCDEF0123456789ABCDEF"; }, ""},
      {"31 digits", [](Request& r) { r.attempt_id.pop_back(); }, "missing resolved identity"},
      {"a g", [](Request& r) { r.attempt_id.back() = 'g'; }, "missing resolved identity"},
      {"generation 0", [](Request& r) { r.generation = 0; }, "missing resolved identity"},
      {"blank TUN", [](Request& r) { r.tun_adapter_guid = " "; }, "missing resolved identity"},
      {"no profile", [](Request& r) { r.public_profile_guid.clear(); },
       "missing resolved identity"},
      {"no adapter", [](Request& r) { r.wifi_adapter_guid = "\t"; }, "missing resolved identity"},
      {"no pins", [](Request& r) { r.pins.clear(); }, ""},
      {"pin without identity", [](Request& r) { r.pins[0].interface_luid = 0; },
       "route pin missing physical GUID/LUID identity"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so one row's change cannot leak into the next.
    Request r = Resolved();
    c.change(r);
    EXPECT_EQ(ValidateResolvedRequest(r).text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace vx::modernhotspot
