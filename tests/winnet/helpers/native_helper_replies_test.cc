// The replies: what the child prints, and the parent's strict reading of
// them with the errors it yields.
#include "winnet/helpers/native_helper_replies.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {
namespace {

// Stands for a child that ended badly. The expected texts below contain none of its words: what
// counts for the parsers is whether such an error was given.
const Error kUnclean = MakeError("exit status 3");

// Flags and counts are written even when false or zero, while error_code and phase are left out
// when empty. The newline ends the reply, and the parsers below accept it as trailing white space.
TEST(NativeHelperRepliesTest, RepliesAreOneCompactLineInKeyOrder) {
  EXPECT_EQ(EncodeReply(TunCleanupReply{.ok = true, .removed = 1}),
            "{\"ok\":true,\"removed\":1,\"remaining\":0}\n");
  EXPECT_EQ(EncodeReply(TunCleanupReply{.error_code = "invalid_request", .phase = "enumerate"}),
            "{\"ok\":false,\"removed\":0,\"remaining\":0,\"error_code\":\"invalid_request\","
            "\"phase\":\"enumerate\"}\n");
  EXPECT_EQ(EncodeReply(IcsInspectReply{.ok = true, .active = true}),
            "{\"ok\":true,\"active\":true}\n");
  EXPECT_EQ(
      EncodeReply(FirewallReply{.present = true, .error_code = "probe_failed", .phase = "verify"}),
      "{\"ok\":false,\"present\":true,\"exact\":false,\"error_code\":\"probe_failed\","
      "\"phase\":\"verify\"}\n");
  EXPECT_EQ(EncodeReply(LegacyIPv6Reply{.ok = true}), "{\"ok\":true}\n");
  EXPECT_EQ(EncodeReply(LegacyIPv6Reply{.error_code = "restore_failed"}),
            "{\"ok\":false,\"error_code\":\"restore_failed\"}\n");
}

// A reply must first have the right shape: one object, known keys in exact case, values of the
// right JSON type, counts from 0 to 100. After that, a success must agree with itself and with a
// clean exit. A failure shows its phase and count only if both its code and its phase are ones
// this helper uses.
TEST(NativeHelperRepliesTest, TunCleanupReplies) {
  constexpr const char* kInvalid = "tun cleanup helper invalid response";
  struct Case {
    const char* what;
    std::string output;
    bool clean;
    int removed;
    const char* error;  // "" for none
  };
  // Two rows show the difference a known phase makes. With "remove" the reported count of 1 is
  // kept. With "com_init", which is not a TUN phase, the error falls back to the fixed code and
  // the count becomes 0. A refused request gets the same fallback although "enumerate" is a TUN
  // phase, because its code is not cleanup_failed. In "{}" the absent ok reads as false, which
  // makes it a failure and not a malformed reply.
  const Case cases[] = {
      {"success", "{\"ok\":true,\"removed\":1,\"remaining\":0}\n", true, 1, ""},
      {"keys in any order, white space", " {\"remaining\":0, \"ok\":true,\"removed\":2}\r\n\t",
       true, 2, ""},
      {"success from an unclean exit", "{\"ok\":true,\"removed\":1,\"remaining\":0}", false, 0,
       kInvalid},
      {"success with a device left", "{\"ok\":true,\"removed\":1,\"remaining\":1}", true, 0,
       kInvalid},
      {"success with a code", "{\"ok\":true,\"removed\":1,\"remaining\":0,\"error_code\":\"x\"}",
       true, 0, kInvalid},
      {"success with a phase", "{\"ok\":true,\"removed\":1,\"remaining\":0,\"phase\":\"verify\"}",
       true, 0, kInvalid},
      {"removed 101", "{\"ok\":true,\"removed\":101,\"remaining\":0}", true, 0, kInvalid},
      {"remaining -1", "{\"ok\":false,\"removed\":0,\"remaining\":-1}", false, 0, kInvalid},
      {"removed 100 is still a count",
       "{\"ok\":false,\"removed\":100,\"remaining\":3,\"error_code\":\"cleanup_failed\","
       "\"phase\":\"verify\"}",
       false, 100, "tun cleanup helper failed: phase=verify"},
      {"unknown key", "{\"ok\":true,\"removed\":1,\"remaining\":0,\"extra\":1}", true, 0, kInvalid},
      {"key in another case", "{\"OK\":true,\"removed\":1,\"remaining\":0}", true, 0, kInvalid},
      {"count as text", "{\"ok\":true,\"removed\":\"1\",\"remaining\":0}", true, 0, kInvalid},
      {"count with a fraction", "{\"ok\":true,\"removed\":1.0,\"remaining\":0}", true, 0, kInvalid},
      {"ok as a number", "{\"ok\":1,\"removed\":1,\"remaining\":0}", true, 0, kInvalid},
      {"ok null", "{\"ok\":null,\"removed\":1,\"remaining\":0}", true, 0, kInvalid},
      {"trailing value", "{\"ok\":true,\"removed\":1,\"remaining\":0}\n{}", true, 0, kInvalid},
      {"trailing garbage", "{\"ok\":true,\"removed\":1,\"remaining\":0} x", true, 0, kInvalid},
      {"an array", "[]", true, 0, kInvalid},
      {"empty", "", true, 0, kInvalid},
      {"malformed", "{\"ok\":tru", true, 0, kInvalid},
      {"failure in a phase",
       "{\"ok\":false,\"removed\":1,\"remaining\":1,\"error_code\":\"cleanup_failed\","
       "\"phase\":\"remove\"}",
       false, 1, "tun cleanup helper failed: phase=remove"},
      {"unknown phase",
       "{\"ok\":false,\"removed\":1,\"remaining\":1,\"error_code\":\"cleanup_failed\","
       "\"phase\":\"com_init\"}",
       false, 0, "tun cleanup helper failed: code=cleanup_failed"},
      {"refused request",
       "{\"ok\":false,\"removed\":0,\"remaining\":0,\"error_code\":\"invalid_request\","
       "\"phase\":\"enumerate\"}",
       false, 0, "tun cleanup helper failed: code=cleanup_failed"},
      {"failure without a code", "{}", false, 0, "tun cleanup helper failed: code=cleanup_failed"},
  };
  for (const Case& c : cases) {
    // An empty Error means the child exited cleanly.
    TunCleanupRun run = ParseNativeTunCleanupResponse(c.output, c.clean ? Error() : kUnclean);
    // The count is checked in failing rows too, since a caller adds up what partly failed runs
    // removed.
    EXPECT_EQ(run.removed, c.removed) << c.what;
    EXPECT_EQ(run.error.text(), c.error) << c.what;
  }
}

TEST(NativeHelperRepliesTest, ARepliesSizeIsOneTo1024Bytes) {
  // This reply is 37 bytes long, so 987 spaces bring it to exactly 1024. Trailing white space is
  // allowed, which leaves the size as the one thing under test.
  const std::string reply = "{\"ok\":true,\"removed\":1,\"remaining\":0}";
  const std::string exact = reply + std::string(1024 - reply.size(), ' ');
  ASSERT_EQ(exact.size(), 1024u);
  EXPECT_FALSE(ParseNativeTunCleanupResponse(exact, {}).error);
  // One more space makes 1025 bytes, and the reply is refused although its JSON is unchanged.
  EXPECT_EQ(ParseNativeTunCleanupResponse(exact + " ", {}).error.text(),
            "tun cleanup helper invalid response");
  EXPECT_EQ(ParseNativeLegacyIPv6Response(std::string(1025, ' '), {}).text(),
            "legacy IPv6 helper invalid response");
}

// An unclean exit is judged differently here than for the TUN cleanup: a well-formed success then
// becomes the fixed failure, not an invalid response. The exit also counts before a contradiction
// in the reply: ok together with a code is a failure after an unclean exit, but invalid after a
// clean one.
TEST(NativeHelperRepliesTest, IcsInspectReplies) {
  constexpr const char* kInvalid = "ics helper invalid response";
  constexpr const char* kFailed = "ics helper failed: code=probe_failed";
  struct Case {
    const char* what;
    std::string output;
    bool clean;
    bool active;
    const char* error;
    const char* phase;  // HNetSharePhaseOf the error
  };
  // The phase of a failure is used when the code is probe_failed and the phase is a sharing one.
  // "verify" belongs to other helpers, and "invalid_request" is another code even though its
  // com_init is a sharing phase, so both rows end in the fixed failure with no phase to find.
  const Case cases[] = {
      {"active", "{\"ok\":true,\"active\":true}\n", true, true, "", ""},
      {"inactive", "{\"ok\":true,\"active\":false}\n", true, false, "", ""},
      {"success from an unclean exit", "{\"ok\":true,\"active\":true}", false, false, kFailed, ""},
      {"unclean with a code as well", "{\"ok\":true,\"active\":true,\"error_code\":\"x\"}", false,
       false, kFailed, ""},
      {"success with a code", "{\"ok\":true,\"active\":true,\"error_code\":\"x\"}", true, false,
       kInvalid, ""},
      {"failure in a sharing phase",
       "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\",\"phase\":"
       "\"sharing_enabled\"}",
       false, false, "HNetShare failed: phase=sharing_enabled", "sharing_enabled"},
      {"failure in an unknown phase",
       "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\",\"phase\":\"verify\"}",
       false, false, kFailed, ""},
      {"refused request",
       "{\"ok\":false,\"active\":false,\"error_code\":\"invalid_request\",\"phase\":\"com_init\"}",
       false, false, kFailed, ""},
      {"unknown key", "{\"ok\":true,\"active\":true,\"shared\":1}", true, false, kInvalid, ""},
      {"second object", "{\"ok\":true,\"active\":true}\n{\"ok\":true,\"active\":true}\n", true,
       false, kInvalid, ""},
      {"active as text", "{\"ok\":true,\"active\":\"true\"}", true, false, kInvalid, ""},
  };
  for (const Case& c : cases) {
    Result<bool> active = ParseNativeICSInspectResponse(c.output, c.clean ? Error() : kUnclean);
    // A result holds a value or an error, so the expected error text decides which of the two is
    // looked at. The ASSERT lines end the whole test at a wrong kind of result, before the missing
    // side is read.
    if (*c.error == '\0') {
      ASSERT_TRUE(active.ok()) << c.what << ": " << active.error().text();
      EXPECT_EQ(*active, c.active) << c.what;
    } else {
      ASSERT_FALSE(active.ok()) << c.what;
      EXPECT_EQ(active.error().text(), c.error) << c.what;
      EXPECT_EQ(HNetSharePhaseOf(active.error()), c.phase) << c.what;
    }
  }
}

// The phase record wraps the fixed failure instead of replacing it, so code that looks for the
// phase and code that looks at the plain failure can both work from the same error.
TEST(NativeHelperRepliesTest, AnIcsPhaseFailureKeepsThePlainFailureAsItsCause) {
  Result<bool> active = ParseNativeICSInspectResponse(
      "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\",\"phase\":\"com_init\"}",
      kUnclean);
  ASSERT_FALSE(active.ok());
  ASSERT_NE(As<HNetSharePhaseError>(active.error()), nullptr);
  EXPECT_EQ(active.error().cause().text(), "ics helper failed: code=probe_failed");
}

// These replies carry one more rule: exact implies present. A reply that breaks it is invalid even
// when it reports a failure and the exit was unclean. Otherwise the order is as for sharing: an
// unclean success is a failure, and a clean success with a phase is invalid.
TEST(NativeHelperRepliesTest, FirewallReplies) {
  constexpr const char* kInvalid = "firewall helper invalid response";
  constexpr const char* kFailed = "firewall helper failed: code=probe_failed";
  struct Case {
    const char* what;
    std::string output;
    bool clean;
    bool present;
    bool exact;
    const char* error;
  };
  // What the child found survives a failure only with a usable phase. With "rule_property" present
  // stays true; with "sharing_enabled", a phase of another helper, the same reply gives present
  // false and the fixed failure.
  const Case cases[] = {
      {"exact", "{\"ok\":true,\"present\":true,\"exact\":true}\n", true, true, true, ""},
      {"present, not exact", "{\"ok\":true,\"present\":true,\"exact\":false}", true, true, false,
       ""},
      {"absent", "{\"ok\":true,\"present\":false,\"exact\":false}", true, false, false, ""},
      {"exact without present", "{\"ok\":true,\"present\":false,\"exact\":true}", true, false,
       false, kInvalid},
      {"exact without present in a failure",
       "{\"ok\":false,\"present\":false,\"exact\":true,\"error_code\":\"probe_failed\","
       "\"phase\":\"verify\"}",
       false, false, false, kInvalid},
      {"success from an unclean exit", "{\"ok\":true,\"present\":true,\"exact\":true}", false,
       false, false, kFailed},
      {"success with a phase", "{\"ok\":true,\"present\":true,\"exact\":true,\"phase\":\"add\"}",
       true, false, false, kInvalid},
      {"failure in a phase keeps what it found",
       "{\"ok\":false,\"present\":true,\"exact\":false,\"error_code\":\"probe_failed\","
       "\"phase\":\"rule_property\"}",
       false, true, false, "firewall helper failed: phase=rule_property"},
      {"failure in another helper's phase",
       "{\"ok\":false,\"present\":true,\"exact\":false,\"error_code\":\"probe_failed\","
       "\"phase\":\"sharing_enabled\"}",
       false, false, false, kFailed},
      {"refused request",
       "{\"ok\":false,\"present\":false,\"exact\":false,\"error_code\":\"invalid_request\","
       "\"phase\":\"com_init\"}",
       false, false, false, kFailed},
      {"present as a number", "{\"ok\":true,\"present\":1,\"exact\":false}", true, false, false,
       kInvalid},
      {"unknown key", "{\"ok\":true,\"present\":true,\"exact\":true,\"rules\":1}", true, false,
       false, kInvalid},
  };
  for (const Case& c : cases) {
    FirewallRuleState state = ParseNativeFirewallResponse(c.output, c.clean ? Error() : kUnclean);
    // Both flags are checked in every row, so an invalid reply must also leave the state at false
    // and not at the values it claimed.
    EXPECT_EQ(state.present, c.present) << c.what;
    EXPECT_EQ(state.exact, c.exact) << c.what;
    EXPECT_EQ(state.error.text(), c.error) << c.what;
  }
  FirewallRuleState phased = ParseNativeFirewallResponse(
      "{\"ok\":false,\"present\":true,\"exact\":false,\"error_code\":\"probe_failed\","
      "\"phase\":\"add\"}",
      kUnclean);
  // The caller can read the phase from the error's type instead of cutting it out of the text, and
  // the fixed failure remains below it as the cause.
  ASSERT_NE(As<NativeFirewallPhaseError>(phased.error), nullptr);
  EXPECT_EQ(As<NativeFirewallPhaseError>(phased.error)->phase, "add");
  EXPECT_EQ(phased.error.cause().text(), kFailed);
}

// This reply has no data besides ok, so the parser returns just an Error, empty for a restore that
// worked.
TEST(NativeHelperRepliesTest, LegacyIPv6Replies) {
  constexpr const char* kInvalid = "legacy IPv6 helper invalid response";
  constexpr const char* kFailed = "legacy IPv6 helper failed: code=restore_failed";
  struct Case {
    const char* what;
    std::string output;
    bool clean;
    const char* error;
  };
  // The usable code here is restore_failed. A journal refusal comes with that code and a phase of
  // this helper, so "journal" reaches the caller, while probe_failed loses its phase even though
  // "write" is a known one. "removed" is a key of the TUN reply and makes this one invalid.
  const Case cases[] = {
      {"restored", "{\"ok\":true}\n", true, ""},
      {"success from an unclean exit", "{\"ok\":true}", false, kFailed},
      {"success with a phase", "{\"ok\":true,\"phase\":\"write\"}", true, kInvalid},
      {"failure in a phase", "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"write\"}",
       false, "legacy IPv6 helper failed: phase=write"},
      {"refused request", "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"journal\"}",
       false, "legacy IPv6 helper failed: phase=journal"},
      {"unknown phase", "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"enumerate\"}",
       false, kFailed},
      {"unexpected code", "{\"ok\":false,\"error_code\":\"probe_failed\",\"phase\":\"write\"}",
       false, kFailed},
      {"nothing said", "{}", false, kFailed},
      {"unknown key", "{\"ok\":true,\"removed\":0}", true, kInvalid},
      {"trailing value", "{\"ok\":true} true", true, kInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNativeLegacyIPv6Response(c.output, c.clean ? Error() : kUnclean).text(), c.error)
        << c.what;
  }
}

// A child may have printed its failure before the time ran out. If that output names a sharing
// phase, it tells more than the time-out and takes its place.
TEST(NativeHelperRepliesTest, AfterATimeOutOnlyASharingPhaseErrorIsKept) {
  const Error fallback = DeadlineExceeded();
  EXPECT_EQ(NativeICSInspectErrorAfterTimeout(
                "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\",\"phase\":"
                "\"manager_query\"}",
                kUnclean, fallback)
                .text(),
            "HNetShare failed: phase=manager_query");
  // A well-formed failure without a phase adds nothing to the time-out, so the fallback is
  // returned.
  EXPECT_TRUE(
      Is(NativeICSInspectErrorAfterTimeout(
             "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\"}", kUnclean, fallback),
         fallback));
  // No output would parse as an invalid response, but that must not hide the time-out either.
  EXPECT_TRUE(Is(NativeICSInspectErrorAfterTimeout("", kUnclean, fallback), fallback));
}

}  // namespace
}  // namespace vx::winnet
