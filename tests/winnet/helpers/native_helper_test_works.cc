/*
 * Plays the children's side of the helper tests. A test names a play in an environment variable,
 * the child process inherits it, and a static initializer there swaps in works that act the play
 * out before main runs. Each work sets a phase, lets Prelude misbehave as the play asks, and then
 * returns either a success or a fixed failure. Because the variable is read once at start-up,
 * setting it later in the test process changes its children and not the process itself. Files
 * under ProgramData carry state from one process to another.
 */
#include "winnet/helpers/native_helper_test_works.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/fs.h"
#include "base/strcat.h"
#include "win/environment.h"
#include "winnet/helpers/native_helper_testing.h"
#include "winnet/network_guid.h"

namespace vx::winnet::testing {
namespace {

// A file, because each run is a new process and memory would not tell the second run that there
// was a first.
constexpr const char* kRanMarker = "C:\\ProgramData\\native-helper-ran";

[[noreturn]] void NeverAnswer() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The plays may stop or kill the process right after printing, and text still in the stdio
  // buffer would then not reach the parent.
  std::fflush(stdout);
}

// What every play but succeed and fail does before (or instead of) the
// work. False: go on with "fail".
bool Prelude(const std::string& play, const PhaseSetter& set_phase, std::string_view slow_phase,
             std::string_view failure_reply, std::string_view helper) {
  // The order matters: the marker is created after the reply is flushed, so whoever sees the
  // marker knows the answer has been written. Then the process stops.
  if (play == "answer_then_freeze") {
    Print(std::string(failure_reply));
    (void)fs::CreateExclusive(AnsweredMarker(helper));
    ::raise(SIGSTOP);
  }
  if (play == "slow") {
    // Set before the endless sleep, so that this is the last phase recorded when the time runs
    // out.
    set_phase(slow_phase);
    NeverAnswer();
  }
  // SIGSTOP halts every thread of the process, while "slow" blocks just the calling one.
  if (play == "freeze") ::raise(SIGSTOP);
  if (play == "die") std::_Exit(70);
  if (play == "noise") Print("{\"ok\":true}\n");
  // Spaces are valid JSON white space, so it is the length, far above the 1024 bytes allowed, that
  // spoils the reply.
  if (play == "flood") Print(std::string(200000, ' '));
  // The first run creates the file and returns false, which leads to the failure. The second
  // cannot create it again and returns true, for success.
  if (play == "fail_once") return !fs::CreateExclusive(kRanMarker).ok();
  return play != "fail" && play != "fail_untagged";
}

// Each work captures play by value, since it runs after this function has returned.
NativeHelperWorks PlayWorks(const std::string& play) {
  NativeHelperWorks works;
  works.load_tun_cleanup_authority = [] { return TestTunAuthority(); };
  works.cleanup_tun_devices = [play](std::string_view marker, std::string_view guid,
                                     const PhaseSetter& set_phase) -> TunDeviceRemoval {
    set_phase("enumerate");
    // Checks what the helper passes down: the GUID must arrive in normalized form, not as the
    // authority spells it.
    if (marker != "vudud" || guid != NormalizeNetworkGUID(TestTunAuthority().guid)) {
      return {.error = MakeError("unexpected marker or GUID")};
    }
    if (Prelude(play, set_phase, "remove",
                "{\"ok\":false,\"removed\":1,\"remaining\":1,\"error_code\":"
                "\"cleanup_failed\",\"phase\":\"verify\"}\n",
                "tun")) {
      return {.removed = 2};
    }
    set_phase("verify");
    return {.removed = 1, .remaining = 1, .error = MakeError("owned tun device remains")};
  };
  works.inspect_sharing = [play](const Context&, const PhaseSetter& observe) -> Result<bool> {
    observe("com_init");
    if (Prelude(play, observe, "manager_query",
                "{\"ok\":false,\"active\":false,\"error_code\":\"probe_failed\","
                "\"phase\":\"sharing_config\"}\n",
                "ics")) {
      return true;
    }
    observe("enum_connections");
    // Returned without a phase record, so the observed phases are all there is to tell where it
    // failed.
    if (play == "fail_untagged") return MakeError("enumeration failed");
    observe("sharing_config");
    return WrapHNetSharePhase("sharing_enabled", MakeError("get_SharingEnabled hr=0x80004005"));
  };
  works.firewall_action = [play](const Context&, std::string_view action,
                                 const PhaseSetter& set_phase) -> FirewallRuleState {
    set_phase("policy_create");
    if (Prelude(play, set_phase, "add",
                "{\"ok\":false,\"present\":true,\"exact\":false,\"error_code\":"
                "\"probe_failed\",\"phase\":\"rule_property\"}\n",
                "firewall")) {
      bool present = action != "remove";
      return {.present = present, .exact = present};
    }
    set_phase("rule_property");
    return {.present = true, .error = MakeError("FWRule.LocalPorts mismatch")};
  };
  works.restore_legacy_ipv6 = [play](const PhaseSetter& set_phase) -> Error {
    if (play == "v4_journal") {
      // Just the journal loader is replaced; the other steps keep their defaults, and the real
      // restore code judges the version.
      LegacyIPv6RestoreSteps steps;
      steps.load_journal = [] {
        return std::optional(BypassJournalIPv6{.version = 4, .hotspot_guid = "{x}"});
      };
      return RestoreLegacyBypassIPv6Direct(set_phase, steps);
    }
    if (Prelude(play, set_phase, "write",
                "{\"ok\":false,\"error_code\":\"restore_failed\",\"phase\":\"write\"}\n", "ipv6")) {
      return {};
    }
    set_phase("write");
    return MakeError("INetCfg.Apply hr=0x80004005");
  };
  return works;
}

// Children of this binary read their play before main runs.
[[maybe_unused]] const bool kInstalled = [] {
  const char* play = std::getenv(kHelperPlayEnv);
  // With the variable unset or empty nothing is installed, and the child does its real work.
  if (play != nullptr && *play != '\0') InstallNativeHelperWorksForTesting(PlayWorks(play));
  return true;
}();

}  // namespace

std::string AnsweredMarker(std::string_view helper) {
  return StrCat("C:\\ProgramData\\answered-", helper);
}

// Used by the tests as the request and by the child as the loaded authority, so the two match
// unless a test changes a field.
TunCleanupAuthority TestTunAuthority() {
  return {.source = "bypass",
          .guid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
          .generation = 1700000000123456789,
          .attempt_id = "0123456789abcdef0123456789abcdef"};
}

ScopedHelperPlay::ScopedHelperPlay(const std::string& play) {
  // The old value is kept so that nested plays unwind correctly; no value means the variable was
  // not set.
  if (auto old = win::GetEnvironmentVariableW(kHelperPlayEnv); old.ok()) saved_ = old.value;
  win::SetEnvironmentVariableW(kHelperPlayEnv, &play);
}

ScopedHelperPlay::~ScopedHelperPlay() {
  // A null pointer removes the variable again instead of leaving it empty.
  win::SetEnvironmentVariableW(kHelperPlayEnv, saved_ ? &*saved_ : nullptr);
}

}  // namespace vx::winnet::testing
