/*
 * Serves one helper request in the child process: picks the helper by the first argument, checks
 * the rest, runs the work under a time limit and prints one reply. Each helper's main makes a
 * phase tracker, refuses a bad request before a worker starts, then hands a closure to Serve,
 * which returns either the work's answer or a time-out reply. Both sides share the tracker, so a
 * time-out reply can name the step the work had reached. Print writes the line and passes the exit
 * code back to RunNativeHelper.
 */
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "base/mailbox.h"
#include "winnet/helpers/native_helper.h"
#include "winnet/helpers/native_helper_arguments.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_phases.h"
#include "winnet/helpers/native_helper_replies.h"
#include "winnet/helpers/native_helper_works.h"
#include "winnet/network_guid.h"
#include "winnet/tun/owned_tun.h"

namespace vx::winnet {
namespace {

using std::chrono::milliseconds;
using Args = std::span<const std::string>;

// An encoded reply together with the exit code that goes with it, so that Serve can pass on the
// result of any helper without knowing its reply type.
struct Answer {
  std::string line;
  int exit_code = 0;
};

template <class Reply>
Answer AnswerWith(const Reply& reply, int exit_code) {
  return {EncodeReply(reply), exit_code};
}

// A reply that says only what failed and where.
template <class Reply>
Answer Failure(std::string_view error_code, std::string_view phase, int exit_code) {
  Reply reply;
  reply.error_code = error_code;
  reply.phase = phase;
  return AnswerWith(reply, exit_code);
}

// Runs `work` on a task of its own and waits for it up to `limit`; past
// the limit the answer is the time-out reply with the phase `tracker` has
// reached.
template <class Reply>
Answer Serve(milliseconds limit, std::function<Answer()> work,
             const std::shared_ptr<PhaseTracker>& tracker, std::string_view error_code) {
  // Shared with the worker, so a work that finishes after the time-out still has a mailbox to put
  // its answer in.
  auto answers = std::make_shared<Mailbox<Answer>>();
  // The work may outlive this call. Whatever it captures by reference must live until the process
  // ends; the rest has to be captured by value.
  std::thread worker([answers, work = std::move(work)] { answers->Put(work()); });
  auto answer = answers->Receive(Context::Background(), limit);
  if (!answer.ok()) {
    // Left running: the process ends right after the reply.
    worker.detach();
    // The phase is read while the work may still be moving on. A cleanup stuck after setting
    // "remove" is answered with phase "remove" and exit code 4.
    return Failure<Reply>(error_code, tracker->Phase(), kHelperExitTimedOut);
  }
  // The answer is already in the mailbox, so this wait is short. It can't be left out: destroying
  // a joinable std::thread terminates the process.
  worker.join();
  return std::move(*answer);
}

int Print(const Answer& answer) {
  std::fwrite(answer.line.data(), 1, answer.line.size(), stdout);
  // The process is meant to end through std::_Exit, which need not flush stdio buffers; without
  // this the parent could get no reply.
  std::fflush(stdout);
  return answer.exit_code;
}

// None, or exactly one time-limit argument.
std::optional<milliseconds> OptionalLimit(Args args, milliseconds default_limit) {
  if (args.empty()) return default_limit;
  // A limit that is present but bad, such as "--timeout-ms=0", refuses the request; it does not
  // fall back to the default.
  if (args.size() != 1) return std::nullopt;
  return ParseNativeICSInspectTimeoutArgument(args[0]);
}

// The setter holds its own share of the tracker, so a work left running can still report a phase
// after its helper's main has returned.
PhaseSetter SetterOf(const std::shared_ptr<PhaseTracker>& tracker) {
  return [tracker](std::string_view name) { tracker->Set(name); };
}

int ExitOf(bool ok) { return ok ? kHelperExitDone : kHelperExitFailed; }

// The request names the authority the child proves on its own: the one
// valid authority the journals give must have this GUID and fingerprint.
bool TunAuthorityProven(const NativeHelperWorks& works, std::string_view guid,
                        std::string_view fingerprint) {
  auto authority = works.load_tun_cleanup_authority();
  // Both request values arrive normalized by their parsers, so the GUID from the journals must be
  // normalized as well before the plain comparison.
  return authority.ok() && authority->Valid() && NormalizeNetworkGUID(authority->guid) == guid &&
         authority->Fingerprint() == fingerprint;
}

int RunNativeTunCleanupHelperMain(Args args, const NativeHelperWorks& works) {
  auto tracker = std::make_shared<TunCleanupPhaseTracker>();
  // Set before the work starts, so that a time-out ahead of its first report still names a phase.
  tracker->Set("enumerate");
  std::optional<milliseconds> limit;
  std::optional<std::string> guid, fingerprint;
  // The order is fixed: limit, GUID, fingerprint. Unlike in the other helpers the limit is
  // required, and a missing one refuses the request.
  if (args.size() == 3) {
    limit = ParseNativeICSInspectTimeoutArgument(args[0]);
    guid = ParseNativeTunGUIDArgument(args[1]);
    fingerprint = ParseNativeTunAuthorityArgument(args[2]);
  }
  // The proof comes last because it dereferences the GUID and the fingerprint; the tests before it
  // stop the evaluation when either is absent.
  if (!limit || !guid || !fingerprint || !TunAuthorityProven(works, *guid, *fingerprint)) {
    return Print(
        Failure<TunCleanupReply>(kInvalidRequestCode, "enumerate", kHelperExitInvalidRequest));
  }
  return Print(Serve<TunCleanupReply>(
      *limit,
      [&works, tracker, guid = *guid] {
        TunDeviceRemoval removal =
            works.cleanup_tun_devices(kTunNameMarker, guid, SetterOf(tracker));
        // A removal without error still fails while devices remain: removed 2 and remaining 1
        // gives "cleanup_failed" and exit code 3, with both counts in the reply.
        TunCleanupReply reply{.ok = !removal.error && removal.remaining == 0,
                              .removed = removal.removed,
                              .remaining = removal.remaining};
        if (!reply.ok) {
          reply.error_code = kCleanupFailedCode;
          reply.phase = tracker->Phase();
        }
        return AnswerWith(reply, ExitOf(reply.ok));
      },
      tracker, kCleanupFailedCode));
}

int RunNativeICSInspectHelper(Args args, const NativeHelperWorks& works) {
  auto tracker = std::make_shared<HNetSharePhaseTracker>();
  tracker->Set("com_init");
  std::optional<milliseconds> limit = OptionalLimit(args, kIcsInspectDefaultLimit);
  if (!limit) {
    return Print(
        Failure<IcsInspectReply>(kInvalidRequestCode, "com_init", kHelperExitInvalidRequest));
  }
  return Print(Serve<IcsInspectReply>(
      *limit,
      [&works, tracker] {
        Result<bool> active = works.inspect_sharing(Context::Background(), SetterOf(tracker));
        if (active.ok()) {
          return AnswerWith(IcsInspectReply{.ok = true, .active = *active}, kHelperExitDone);
        }
        // A phase carried by the error wins, since it was recorded where the failure happened; the
        // tracker only knows the last step reported.
        std::string phase = HNetSharePhaseOf(active.error());
        if (phase.empty()) phase = tracker->Phase();
        return Failure<IcsInspectReply>(kProbeFailedCode, phase, kHelperExitFailed);
      },
      tracker, kProbeFailedCode));
}

int RunNativeFirewallHelperMain(Args args, const NativeHelperWorks& works) {
  auto tracker = std::make_shared<FirewallPhaseTracker>();
  tracker->Set("com_init");
  std::optional<std::string> action;
  std::optional<milliseconds> limit;
  // The action comes first and is required, the limit may follow. The size test also keeps
  // subspan(1) within the arguments.
  if (args.size() == 1 || args.size() == 2) {
    action = ParseNativeFirewallActionArgument(args[0]);
    limit = OptionalLimit(args.subspan(1), kFirewallDefaultLimit);
  }
  if (!action || !limit) {
    return Print(
        Failure<FirewallReply>(kInvalidRequestCode, "com_init", kHelperExitInvalidRequest));
  }
  // `action` is copied into the work, because a worker past its limit outlives this function's
  // locals.
  return Print(Serve<FirewallReply>(
      *limit,
      [&works, tracker, action = *action] {
        FirewallRuleState state =
            works.firewall_action(Context::Background(), action, SetterOf(tracker));
        FirewallReply reply{.ok = !state.error, .present = state.present, .exact = state.exact};
        if (state.error) {
          reply.error_code = kProbeFailedCode;
          reply.phase = tracker->Phase();
        }
        return AnswerWith(reply, ExitOf(reply.ok));
      },
      tracker, kProbeFailedCode));
}

int RunNativeLegacyIPv6HelperMain(Args args, const NativeHelperWorks& works) {
  auto tracker = std::make_shared<LegacyIPv6PhaseTracker>();
  tracker->Set("journal");
  std::optional<milliseconds> limit = OptionalLimit(args, kLegacyIPv6DefaultLimit);
  if (!limit) {
    // A refused request carries the restore code here too, so the exit code 2 is what tells it
    // from a restore that failed at "journal".
    return Print(
        Failure<LegacyIPv6Reply>(kRestoreFailedCode, "journal", kHelperExitInvalidRequest));
  }
  return Print(Serve<LegacyIPv6Reply>(
      *limit,
      [&works, tracker] {
        if (Error err = works.restore_legacy_ipv6(SetterOf(tracker))) {
          return Failure<LegacyIPv6Reply>(kRestoreFailedCode, tracker->Phase(), kHelperExitFailed);
        }
        return AnswerWith(LegacyIPv6Reply{.ok = true}, kHelperExitDone);
      },
      tracker, kRestoreFailedCode));
}

}  // namespace

// Compares the whole first argument, so a helper name with another version suffix is not handled
// and the program starts normally. `rest` only views `args`; the helpers copy what their work
// needs from it.
NativeHelperExit RunNativeHelper(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string& helper = args.front();
  Args rest = Args(args).subspan(1);
  const NativeHelperWorks& works = InstalledNativeHelperWorks();
  if (helper == kTunCleanupHelper) return {true, RunNativeTunCleanupHelperMain(rest, works)};
  if (helper == kIcsInspectHelper) return {true, RunNativeICSInspectHelper(rest, works)};
  if (helper == kFirewallHelper) return {true, RunNativeFirewallHelperMain(rest, works)};
  if (helper == kLegacyIPv6Helper) return {true, RunNativeLegacyIPv6HelperMain(rest, works)};
  return {};
}

}  // namespace vx::winnet
