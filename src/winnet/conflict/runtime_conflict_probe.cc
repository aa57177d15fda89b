/*
 * Gathers evidence of a foreign hotspot in up to four phases and turns it into an error or none.
 * Each phase works on its own thread and answers through a mailbox, so a Windows call that ignores
 * its context holds the probe up only until the limit. The collector runs the phases in turn and
 * copies each result into one observation, whose service state decides whether sharing is asked
 * about. Service and adapter failures end the probe, while firewall and sharing failures can leave
 * a value marked unknown. Runs share nothing here but the count of running tasks.
 */
#include "winnet/conflict/runtime_conflict_probe.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/mailbox.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Counts phase tasks until their work is done, abandoned ones included. It is atomic because a
// detached thread may lower it long after its phase returned.
std::atomic<int> running_phases{0};

// Fractions are cut off, so 1.9 ms reads as 1, and a negative span reads as 0.
std::int64_t WholeMs(SteadyDuration d) {
  std::int64_t ms = duration_cast<milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

// A passed deadline also makes a context done but is not a cancellation; callers here report it as
// a failed probe.
bool Cancelled(const Context& ctx) { return Is(ctx.Err(), ContextCanceled()); }

// A failed phase: the caller's cancellation as it is, otherwise a
// probe_failed naming the phase, with what was seen so far.
Error PhaseFailure(const Context& ctx, std::string_view phase,
                   const RuntimeConflictNativeObservation& seen, const Error& cause) {
  // The caller's context is asked, not the cause. A phase that ran out of its own time becomes
  // probe_failed, and a cancelled caller gets its cancellation even if the probe call returned
  // some other error.
  if (Cancelled(ctx)) return ctx.Err();
  return MakeRuntimeConflictError(kConflictProbeFailed, phase, seen.Diagnostics(), cause);
}

RuntimeConflictProbeRun Failed(Error err) { return {.error = std::move(err)}; }

// The phase's work: its Windows calls one after another, the phase's
// context checked between them.
RuntimeConflictNativeResult ServicePhase(const Context& ctx,
                                         const RuntimeConflictNativeProbes& probes) {
  RuntimeConflictNativeResult r;
  auto state = probes.shared_access_state(ctx);
  if (!state.ok()) return {.error = Wrap(state.error(), "query SharedAccess state")};
  if (ctx.Done()) return {.error = ctx.Err()};
  auto owner = probes.udp67_owner_present(ctx);
  if (!owner.ok()) return {.error = Wrap(owner.error(), "query UDP/67 owner")};
  // Filled in only once both queries have succeeded. If the owner query fails, the service state
  // already read is dropped and the diagnostics say unknown.
  r.service_state = *state;
  r.udp67_owner_present = *owner;
  return r;
}

RuntimeConflictNativeResult AdaptersPhase(const Context& ctx,
                                          const RuntimeConflictNativeProbes& probes) {
  RuntimeConflictNativeResult r;
  auto hosted = probes.hosted_network_count(ctx);
  if (!hosted.ok()) return {.error = Wrap(hosted.error(), "query Hosted Network adapters")};
  if (ctx.Done()) return {.error = ctx.Err()};
  auto gateways = probes.gateway_count(ctx);
  if (!gateways.ok()) return {.error = Wrap(gateways.error(), "query legacy gateway addresses")};
  r.hosted_adapters = *hosted;
  r.gateway_addresses = *gateways;
  return r;
}

}  // namespace

// Whether sharing is known is tested before its value, because the value defaults to false and a
// question that was not asked or failed would otherwise read as inactive.
RuntimeConflictProbeDiagnostics RuntimeConflictNativeObservation::Diagnostics() const {
  RuntimeConflictProbeDiagnostics d{
      .service_elapsed_ms = WholeMs(service_elapsed),
      .adapters_elapsed_ms = WholeMs(adapters_elapsed),
      .firewall_elapsed_ms = WholeMs(firewall_elapsed),
      .ics_elapsed_ms = WholeMs(ics_elapsed),
      .shared_access_state =
          std::string(service_state == RuntimeConflictServiceState::kStopped   ? kDiagStateStopped
                      : service_state == RuntimeConflictServiceState::kRunning ? kDiagStateRunning
                                                                               : kDiagUnknown),
      .active_sharing = std::string(!active_sharing_known ? kDiagUnknown
                                    : active_sharing      ? kDiagActive
                                                          : kDiagInactive),
      .ics_subphase = ics_subphase,
      .udp_67_owner_present = udp67_owner_present,
  };
  return NormalizeRuntimeConflictProbeDiagnostics(std::move(d));
}

RuntimeConflictPhaseRun RunRuntimeConflictPhase(
    const Context& ctx, SteadyDuration limit,
    std::function<RuntimeConflictNativeResult(const Context&)> op) {
  // Before the limit starts: the time a phase reports is never shorter
  // than the limit that ended it.
  const SteadyTime start = SteadyClock::now();
  // Named, not bound: clang 14 lambdas cannot capture a structured binding.
  const auto timed = WithTimeout(ctx, limit);
  const Context& phase_ctx = timed.first;
  // The task owns its queue: a phase given up on finishes into it alone.
  auto results = std::make_shared<Mailbox<RuntimeConflictNativeResult>>();
  // Raised before the thread exists, so a reader of the count cannot miss a task that has not been
  // scheduled yet.
  ++running_phases;
  // The captures are copies, the context included although phase_ctx is a reference. The task may
  // outlive this call and must not reach into its frame.
  std::thread task([results, phase_ctx, op = std::move(op)] {
    results->Put(op(phase_ctx));
    --running_phases;
  });
  auto result = results->Receive(phase_ctx);
  RuntimeConflictPhaseRun run{.elapsed = SteadyClock::now() - start};
  if (result.ok()) {
    // The answer has already arrived, so the join waits only for the task's last steps. Afterwards
    // the count no longer includes it.
    task.join();
    // The error has to be copied out before the next line moves the result away.
    run.error = result->error;
    run.result = std::move(*result);
  } else {
    // A thread object that is neither joined nor detached ends the program when it is destroyed,
    // and joining would wait for the very call that overran. The result stays empty, and the error
    // is that of the phase context, whether its limit passed or the caller ended it.
    task.detach();
    run.error = phase_ctx.Err();
  }
  return run;
}

RuntimeConflictProbeRun CollectRuntimeConflictNativeWithTimeout(
    const Context& ctx, SteadyDuration limit, const RuntimeConflictNativeProbes& probes) {
  if (limit <= SteadyDuration::zero() || limit > kRuntimeConflictPhaseLimit) {
    limit = kRuntimeConflictPhaseLimit;
  }
  // A context that has already ended starts no thread. A passed deadline is reported as a failure
  // of the service phase with empty diagnostics.
  if (ctx.Done()) {
    if (Cancelled(ctx)) return Failed(ctx.Err());
    return Failed(
        MakeRuntimeConflictError(kConflictProbeFailed, kConflictPhaseService, {}, ctx.Err()));
  }
  RuntimeConflictNativeObservation seen;

  // The lambda takes a copy of the probes because an abandoned task may still call them after the
  // caller's set is gone. The later phases do the same.
  RuntimeConflictPhaseRun service = RunRuntimeConflictPhase(
      ctx, limit, [probes](const Context& c) { return ServicePhase(c, probes); });
  // Stored before the error is looked at, so the diagnostics of a failed phase include the time it
  // took.
  seen.service_elapsed = service.elapsed;
  if (service.error) return Failed(PhaseFailure(ctx, kConflictPhaseService, seen, service.error));
  seen.service_state = service.result.service_state;
  seen.service_known = seen.service_state != RuntimeConflictServiceState::kUnknown;
  seen.service_running = seen.service_state == RuntimeConflictServiceState::kRunning;
  seen.udp67_owner_present = service.result.udp67_owner_present;

  RuntimeConflictPhaseRun adapters = RunRuntimeConflictPhase(
      ctx, limit, [probes](const Context& c) { return AdaptersPhase(c, probes); });
  seen.adapters_elapsed = adapters.elapsed;
  // A failure here ends the probe even if UDP/67 was found owned; that finding then travels only
  // in the error's diagnostics.
  if (adapters.error) {
    return Failed(PhaseFailure(ctx, kConflictPhaseAdapters, seen, adapters.error));
  }
  seen.hosted_adapters = adapters.result.hosted_adapters;
  seen.gateway_addresses = adapters.result.gateway_addresses;

  RuntimeConflictPhaseRun firewall =
      RunRuntimeConflictPhase(ctx, limit, [probes](const Context& c) {
        auto count = probes.firewall_rule_count(c);
        if (!count.ok()) {
          return RuntimeConflictNativeResult{
              .error = Wrap(count.error(), "query vx-dhcp firewall rules")};
        }
        return RuntimeConflictNativeResult{.firewall_rules = *count};
      });
  seen.firewall_elapsed = firewall.elapsed;
  if (firewall.error) {
    // Absorbed: the other evidence decides, unless the caller has gone.
    if (ctx.Done()) return Failed(ctx.Err());
    // Zero rules give RejectForeignRuntime no firewall reason, while the flag still tells an
    // unread rule list from one read and found empty.
    seen.firewall_known = false;
    seen.firewall_rules = 0;
  } else {
    seen.firewall_rules = firewall.result.firewall_rules;
    seen.firewall_known = true;
  }

  // Sharing is asked about only while its service runs. The answer serves the diagnostics alone,
  // as RejectForeignRuntime does not read it.
  switch (seen.service_state) {
    case RuntimeConflictServiceState::kUnknown:
      seen.active_sharing_known = false;
      break;
    case RuntimeConflictServiceState::kStopped:
      // Sharing cannot be active while its service is stopped.
      seen.active_sharing_known = true;
      seen.active_sharing = false;
      break;
    case RuntimeConflictServiceState::kRunning: {
      RuntimeConflictPhaseRun ics = RunRuntimeConflictPhase(ctx, limit, [probes](const Context& c) {
        auto active = probes.active_sharing(c);
        if (!active.ok()) return RuntimeConflictNativeResult{.error = active.error()};
        return RuntimeConflictNativeResult{.active_sharing = *active};
      });
      seen.ics_elapsed = ics.elapsed;
      if (!ics.error) {
        seen.active_sharing = ics.result.active_sharing;
        seen.active_sharing_known = true;
        break;
      }
      seen.active_sharing_known = false;
      // Recorded before the context checks below, so that a failure built there carries the
      // subphase.
      seen.ics_subphase = HNetSharePhaseOf(ics.error);
      if (Cancelled(ctx)) return Failed(ctx.Err());
      // A caller whose deadline passed gets an ics failure. If only the phase's own limit passed
      // or the query failed, sharing stays unknown and the probe succeeds.
      if (ctx.Done()) return Failed(PhaseFailure(ctx, kConflictPhaseIcs, seen, ctx.Err()));
      break;
    }
  }
  return {.observation = seen};
}

// Each count matters only as above zero: two hosted adapters are one reason and keep its name,
// while an owned port plus one gateway address are two and read "multiple".
Error RejectForeignRuntime(const RuntimeConflictNativeObservation& o) {
  std::vector<std::string_view> reasons;
  if (o.udp67_owner_present) reasons.push_back(kConflictUdp67);
  if (o.hosted_adapters > 0) reasons.push_back(kConflictHostedAdapter);
  if (o.gateway_addresses > 0) reasons.push_back(kConflictGateway137);
  if (o.firewall_rules > 0) reasons.push_back(kConflictFirewall);
  if (reasons.empty()) return {};
  return MakeRuntimeConflictError(reasons.size() == 1 ? reasons[0] : kConflictMultiple, {},
                                  o.Diagnostics());
}

Error NewRuntimeConflictProbeError(const Error& err) {
  if (!err) return {};
  if (Is(err, ContextCanceled())) return err;
  const RuntimeConflictError* conflict = As<RuntimeConflictError>(err);
  // A conflict error with some other reason is not a probe failure yet, so it is wrapped below and
  // kept as the cause.
  if (conflict != nullptr && conflict->reason == kConflictProbeFailed) return err;
  return MakeRuntimeConflictError(kConflictProbeFailed, {},
                                  NormalizeRuntimeConflictProbeDiagnostics({}), err);
}

int RunningRuntimeConflictPhasesForTesting() { return running_phases.load(); }

}  // namespace vx::winnet
