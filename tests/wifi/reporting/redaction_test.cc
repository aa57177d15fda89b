// Redaction of diagnostic texts, the gateway failure fields and the
// version gates.
#include "wifi/reporting/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modernhotspot/op_error.h"
#include "wifi/reporting/gateway_failure_fields.h"
#include "wifi/reporting/version_gates.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {
namespace {

// Each row passes one text and its secrets through RedactDiagnosticText and compares the whole
// result, so a separator lost or a space added fails as surely as a leaked value. Key names,
// separators and closing quotes or braces must survive; only the value turns into the marker.
TEST(RedactionTest, RedactsSecretsCredentialsLinksAndControls) {
  struct Case {
    const char* text;
    // Values the caller already knows to be secret. Rows that leave this empty exercise the
    // pattern rules alone.
    std::vector<std::string> secrets;
    const char* want;
  };
  // The near misses matter as much as the hits: user_token is treated as a secret key while
  // keyword is not, and an unquoted value ends at a space, comma or semicolon. The control row
  // turns a carriage return, \x01 and the two-byte \xc2\x85 into spaces but keeps line feed and
  // tab. Its literal is split because a hex escape would otherwise swallow the letters e and f
  // that follow.
  const Case cases[] = {
      // Both occurrences; the longer passphrase before its SSID prefix.
      {"join quest with questpass1 or questpass1",
       {"quest", "questpass1"},
       "join <redacted> with <redacted> or <redacted>"},
      // Inside a longer word too.
      {"request failed", {"quest"}, "re<redacted> failed"},
      {"blank ssid stays", {"   "}, "blank ssid stays"},
      {"password=abc next", {}, "password=<redacted> next"},
      {"password = abc next", {}, "password =<redacted> next"},
      {R"(passphrase="a b c" rest)", {}, "passphrase=<redacted> rest"},
      {R"({"password": "x y", "ok": 1})", {}, R"({"password":<redacted>, "ok": 1})"},
      {"user_token:abc;x", {}, "user_token:<redacted>;x"},
      {"SSID=Home", {}, "SSID=<redacted>"},
      {"tag=a,b", {}, "tag=<redacted>,b"},
      {"keyword=a", {}, "keyword=a"},
      {"run --proxy-token abc --v", {}, "run --credential <redacted> --v"},
      {"got vless://uuid@host:443?x=1 back", {}, "got <redacted-url> back"},
      {"VMESS://abc and HTTPS://h/p", {}, "<redacted-url> and <redacted-url>"},
      {"Authorization: Bearer abc.def-1", {}, "Authorization: Bearer <redacted>"},
      {"a\rb\nc\td\x01"
       "e\xc2\x85"
       "f\x7f",
       {},
       "a b\nc\td e f"},
      {"  padded  ", {}, "padded"},
  };
  for (const Case& c : cases) {
    // The input is printed on failure, since the rows have no names of their own.
    EXPECT_EQ(RedactDiagnosticText(c.text, c.secrets), c.want) << c.text;
  }
}

// The text limit is 500 bytes, and a cut never leaves part of a UTF-8 character behind. The result
// may therefore be shorter than the limit.
TEST(RedactionTest, CutsOnACharacterBoundary) {
  // 499 bytes, then a three-byte character across the 500th byte.
  const std::string text = std::string(499, 'a') + "\xe4\xb8\xad" + std::string(98, 'b');
  // 499 + 3 + 98 bytes. The length is checked first so that the cut is known to fall inside the
  // character.
  ASSERT_EQ(text.size(), 600u);
  EXPECT_EQ(RedactDiagnosticText(text, {}), std::string(499, 'a'));
  // Here the character takes bytes 499 to 501, so a plain cut at 500 would keep two of its three
  // bytes. The result has to step back to 498.
  const std::string two_before = std::string(498, 'a') + "\xe4\xb8\xad" + std::string(99, 'b');
  EXPECT_EQ(RedactDiagnosticText(two_before, {}), std::string(498, 'a'));
  // A zero or negative limit gives an empty string, not the whole text.
  EXPECT_EQ(TruncateDiagnosticUTF8("abc", 0), "");
  EXPECT_EQ(TruncateDiagnosticUTF8("abc", -1), "");
  // A three-byte character does not fit in two bytes, so nothing is left.
  EXPECT_EQ(TruncateDiagnosticUTF8("\xe4\xb8\xad", 2), "");
}

TEST(RedactionTest, ErrorTextAddsTheModernCauseOnItsOwnLine) {
  // No error gives no text, even when secrets are passed.
  EXPECT_EQ(DiagnosticErrorText({}, {"x"}), "");
  Error modern = modernhotspot::MakeOpError(modernhotspot::ErrorCode("journal_failed"),
                                            modernhotspot::Phase("journal"),
                                            MakeError("open C:\\data\\j.json password=hunter2"));
  // The wrapped operation error prints its phase and code but not its cause, so the cause is added
  // after a line feed. hunter2 is both a listed secret and a password value, yet only one marker
  // appears; the file path stays readable.
  EXPECT_EQ(DiagnosticErrorText(Wrap(modern, "prepare"), {"hunter2"}),
            "prepare: modernhotspot journal: journal_failed\nopen C:\\data\\j.json "
            "password=<redacted>");
}

TEST(GatewayFailureFieldsTest, CodeStageAndTheSnapshotButItsDNS) {
  Error bare = winnet::NewGatewayStageError(winnet::kGatewayForwardingVerify,
                                            "router_registry_verify", MakeError("x"));
  // The code and stage are still found after Wrap has added its own prefix, and that prefix does
  // not reach the message.
  GatewayFailureTelemetry plain = GatewayFailureTelemetryOf(Wrap(bare, "up"));
  EXPECT_EQ(plain.message, "gateway_forwarding_verify|router_registry_verify");
  // Without a preflight attached, the fields are the code and the stage and nothing else.
  EXPECT_EQ(plain.fields, (telemetry::Extra{{"gateway_code", "gateway_forwarding_verify"},
                                            {"gateway_stage", "router_registry_verify"}}));

  // The values are chosen to show the clean-up: the GUID has spaces to trim, the interface kind is
  // longer than 16 characters, and the DNS address must not appear in the fields.
  Error with =
      winnet::WithGatewayPreflight(winnet::NewGatewayError(winnet::kGatewayNoPrivateIPv4, {}),
                                   {.physical_if_index = 7,
                                    .physical_guid = " {A} ",
                                    .local_ipv4 = "10.0.0.2",
                                    .prefix_length = 24,
                                    .default_gateway = "10.0.0.1",
                                    .dns = "8.8.8.8",
                                    .interface_kind = "ethernet-with-a-long-name",
                                    .network_profile = "private"});
  GatewayFailureTelemetry full = GatewayFailureTelemetryOf(with);
  // The bar stays when the stage is empty, so the message can still be split in two.
  EXPECT_EQ(full.message, "gateway_no_private_ipv4|");
  // The interface kind is cut to its first 16 characters, ethernet-with-a-, and the numbers stay
  // numbers instead of becoming strings.
  EXPECT_EQ(full.fields, (telemetry::Extra{{"gateway_code", "gateway_no_private_ipv4"},
                                           {"gateway_stage", ""},
                                           {"physical_if_index", 7},
                                           {"physical_guid", "{A}"},
                                           {"local_ipv4", "10.0.0.2"},
                                           {"default_gateway", "10.0.0.1"},
                                           {"prefix_length", 24},
                                           {"interface_kind", "ethernet-with-a-"},
                                           {"network_profile", "private"}}));

  GatewayFailureTelemetry none = GatewayFailureTelemetryOf(MakeError("plain"));
  // An error that is no gateway error still yields both keys, with empty values.
  EXPECT_EQ(none.message, "|");
  EXPECT_EQ(none.fields, (telemetry::Extra{{"gateway_code", ""}, {"gateway_stage", ""}}));
}

TEST(VersionGatesTest, AtLeastComparesThreeNumbers) {
  struct Case {
    const char* version;
    bool at_least_1_9_9;
  };
  for (const Case& c :
       {Case{"1.9.12", true}, Case{"1.10.0", true}, Case{"1.9.9", true}, Case{"1.9.8", false},
        Case{"2.0.0", true}, Case{"1.9", false}, Case{"1.9.x", false}, Case{"1.9.9.1", false},
        Case{"1.-9.9", false}, Case{"", false}, Case{"1..9", false}}) {
    EXPECT_EQ(VersionAtLeast(c.version, 1, 9, 9), c.at_least_1_9_9) << c.version;
  }
}

TEST(VersionGatesTest, EachGateOpensAtItsVersions) {
  struct Case {
    const char* version;
    bool recovery_events;  // at least 1.9.8
    bool foreign_tun;      // at least 1.9.9
    // A list, not a lower bound: 1.10.0 is newer than the listed releases and still gets false.
    bool diagnostics;      // the release list without 1.9.5
    bool gateway_detail;   // 1.9.9 to 1.9.12
  };
  // 1.9.8 and 1.9.9 sit on the two lower bounds. 1.10.0 separates the open-ended gates, which stay
  // open, from diagnostics and gateway detail, which close again.
  for (const Case& c :
       {Case{"1.9.5", false, false, false, false}, Case{"1.9.8", true, false, true, false},
        Case{"1.9.9", true, true, true, true}, Case{"1.9.12", true, true, true, true},
        Case{"1.10.0", true, true, false, false}}) {
    EXPECT_EQ(VersionGateOpen(VersionGate::kOfflineRecoveryEvents, c.version), c.recovery_events)
        << c.version;
    // Three gates share the 1.9.8 bound and the next two share 1.9.9, so one column serves each
    // group. Moving a single gate needs a column of its own.
    EXPECT_EQ(VersionGateOpen(VersionGate::kRouteSnapshots, c.version), c.recovery_events);
    EXPECT_EQ(VersionGateOpen(VersionGate::kQuotaRecoveryFromFailures, c.version),
              c.recovery_events);
    EXPECT_EQ(VersionGateOpen(VersionGate::kForeignTunPreflight, c.version), c.foreign_tun);
    EXPECT_EQ(VersionGateOpen(VersionGate::kStaleTunPrehealForeignTun, c.version), c.foreign_tun);
    EXPECT_EQ(SupportsWindowsDiagnostics(c.version), c.diagnostics) << c.version;
    EXPECT_EQ(GatewayFailureDetailEnabled(c.version), c.gateway_detail) << c.version;
  }
}

}  // namespace
}  // namespace vx::wifi
