/*
 * Runs each native helper in a child process and turns its reply into the caller's result. The
 * functions share one path: Exchange settles the time limit, builds the command line and runs the
 * child, and the outcome is then read in a fixed order. A failed exchange gives its own error, a
 * child that exited has its reply parsed, and a stopped child gives the error that stopped it
 * unless its late output tells more. TUN cleanup adds a second run on top of this.
 */
#include "winnet/helpers/native_helper_parents.h"

#include <chrono>
#include <string>
#include <vector>

#include "base/strcat.h"
#include "winnet/helpers/native_helper_arguments.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_timeout.h"
#include "winnet/network_guid.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::winnet {
namespace {

// Each run works out a time limit of its own, so two runs can take about twice the limit of one
// when the context allows it.
constexpr int kTunCleanupRuns = 2;

// What differs between the helpers when a child is started. The limit here applies only when the
// caller's timings give none.
struct ParentKind {
  std::string_view name;  // how its start-up errors name it
  std::string_view helper;
  std::chrono::milliseconds default_limit;
};

constexpr ParentKind kIcsParent{"ics helper", kIcsInspectHelper, kIcsInspectDefaultLimit};
constexpr ParentKind kFirewallParent{"firewall helper", kFirewallHelper, kFirewallDefaultLimit};
constexpr ParentKind kLegacyIPv6Parent{"legacy IPv6 helper", kLegacyIPv6Helper,
                                       kLegacyIPv6DefaultLimit};
constexpr ParentKind kTunParent{"tun cleanup helper", kTunCleanupHelper, kTunCleanupDefaultLimit};

// The child reads its arguments by position, hence the two lists around the limit. Firewall passes
// its action before it, giving the helper name, "--action=ensure", "--timeout-ms=4000"; TUN
// cleanup passes the GUID and then the fingerprint after it.
Result<NativeHelperExchange> Exchange(const Context& ctx, const ParentKind& kind,
                                      std::vector<std::string> before_limit,
                                      std::vector<std::string> after_limit,
                                      const NativeHelperTimings& timings) {
  auto limit = NativeHelperSelfTimeout(ctx, timings.limit.value_or(kind.default_limit));
  if (!limit.ok()) return limit.error();
  std::vector<std::string> arguments{std::string(kind.helper)};
  arguments.insert(arguments.end(), before_limit.begin(), before_limit.end());
  // The child gets the same limit that the exchange below works with, so both sides count on one
  // value.
  arguments.push_back(NativeICSInspectTimeoutArgument(*limit));
  arguments.insert(arguments.end(), after_limit.begin(), after_limit.end());
  return ExchangeWithNativeHelper(ctx, kind.name, arguments, *limit, timings);
}

// Whether a child past its limit still left output worth reading.
bool ReapedWithOutput(const NativeHelperExchange& ex) { return ex.reaped && !ex.output.empty(); }

}  // namespace

Result<bool> HasActiveSharingNativeIsolated(const Context& ctx,
                                            const NativeHelperTimings& timings) {
  // An ended context returns before a child is started.
  if (ctx.Done()) return ctx.Err();
  auto ex = Exchange(ctx, kIcsParent, {}, {}, timings);
  if (!ex.ok()) return ex.error();
  if (ex->exited) return ParseNativeICSInspectResponse(ex->output, ex->wait_result);
  if (ReapedWithOutput(*ex)) {
    // The late output goes in together with the stop reason, so the resulting error can draw on
    // both.
    return NativeICSInspectErrorAfterTimeout(ex->output, ex->wait_result, ex->stopped_by);
  }
  return ex->stopped_by;
}

FirewallRuleState RunNativeFirewallHelper(const Context& ctx, std::string_view action,
                                          const NativeHelperTimings& timings) {
  if (ctx.Done()) return {.error = ctx.Err()};
  auto ex = Exchange(ctx, kFirewallParent, {StrCat(kActionArgument, action)}, {}, timings);
  if (!ex.ok()) return {.error = ex.error()};
  if (ex->exited) return ParseNativeFirewallResponse(ex->output, ex->wait_result);
  if (ReapedWithOutput(*ex)) {
    FirewallRuleState read = ParseNativeFirewallResponse(ex->output, ex->wait_result);
    // Only a late reply with an error is used, as it can say where the work failed. A late success
    // is dropped and the stop reason returned.
    if (read.error) return read;
  }
  return {.error = ex->stopped_by};
}

Error RestoreLegacyBypassIPv6Isolated(const Context& ctx, const NativeHelperTimings& timings) {
  if (ctx.Done()) return ctx.Err();
  auto ex = Exchange(ctx, kLegacyIPv6Parent, {}, {}, timings);
  if (!ex.ok()) return ex.error();
  if (ex->exited) return ParseNativeLegacyIPv6Response(ex->output, ex->wait_result);
  if (ReapedWithOutput(*ex)) {
    // Same rule as for the firewall: a late reply that reports success does not turn a stopped run
    // into a restored binding.
    if (Error err = ParseNativeLegacyIPv6Response(ex->output, ex->wait_result)) return err;
  }
  return ex->stopped_by;
}

TunCleanupRun RunNativeTunCleanupHelper(const Context& ctx, const TunCleanupAuthority& authority,
                                        const NativeHelperTimings& timings) {
  if (ctx.Done()) return {.error = ctx.Err()};
  // Refused before a child is started, since the GUID and fingerprint on the command line are both
  // taken from the authority.
  if (!authority.Valid()) return {.error = ProductTunOwnershipUnavailable()};
  auto ex = Exchange(ctx, kTunParent, {},
                     {StrCat(kTunGUIDArgument, NormalizeNetworkGUID(authority.guid)),
                      StrCat(kTunAuthorityArgument, authority.Fingerprint())},
                     timings);
  if (!ex.ok()) return {.error = ex.error()};
  if (ex->exited) return ParseNativeTunCleanupResponse(ex->output, ex->wait_result);
  if (ReapedWithOutput(*ex)) {
    TunCleanupRun read = ParseNativeTunCleanupResponse(ex->output, ex->wait_result);
    // A late reply without error that counted 2 removed devices is dropped too: the caller gets
    // removed 0 and the stop reason.
    if (read.error) return read;
  }
  return {.error = ex->stopped_by};
}

TunCleanupRun CleanupTunDevicesNativeIsolated(const Context& ctx,
                                              const TunCleanupAuthority& authority,
                                              const NativeHelperTimings& timings) {
  // Checked ahead of the loop so that an invalid authority gives one plain error instead of two
  // joined ones.
  if (!authority.Valid()) return {.error = ProductTunOwnershipUnavailable()};
  TunCleanupRun total;
  std::vector<Error> failures;
  for (int run = 0; run < kTunCleanupRuns; ++run) {
    TunCleanupRun result = RunNativeTunCleanupHelper(ctx, authority, timings);
    // Added before the error is looked at, because a failed run may have removed devices. If the
    // first run removes 2 and fails and the second removes 1 cleanly, the result is removed 3
    // without error, and the first failure is not reported.
    total.removed += result.removed;
    if (!result.error) return total;
    failures.push_back(result.error);
    // Another run would only return the context's error and add it to the joined ones.
    if (ctx.Done()) break;
  }
  total.error = Join(std::move(failures));
  return total;
}

}  // namespace vx::winnet
