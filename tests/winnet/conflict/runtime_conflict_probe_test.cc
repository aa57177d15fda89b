// The probe over scripted operations: the reason each foreign owner gives,
// what never refuses, the phases whose failure is absorbed, a hanging phase
// ended by its limit, and a caller's cancellation kept as it is.
#include "winnet/conflict/runtime_conflict_probe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {
namespace {

using std::chrono::milliseconds;
using State = RuntimeConflictServiceState;

// A call that does not answer until the test lets it, whatever its
// context says (as a stuck COM call would).
class Hang {
 public:
  // Because the flag is tested under the lock, a Release that came earlier lets the caller
  // straight through, and a spurious wake-up does not end the wait.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return released_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    // The flag stays set, so one Release frees every present and later waiter.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The answers the scripted probes give. The defaults describe a machine with nothing foreign on
// it, so a test sets only the fields it is about.
struct Machine {
  State service = State::kStopped;
  bool udp67 = false;
  int hosted = 0;
  int gateways = 0;
  int firewall = 0;
  bool sharing = false;
  // An error set here takes the place of the phase's normal answer.
  Error fail_service, fail_adapters, fail_firewall, fail_sharing;
  // A null pointer means that the phase does not hang.
  std::shared_ptr<Hang> hang_service, hang_adapters, hang_sharing;
  int sharing_calls = 0;
};

// Each probe keeps its own shared_ptr to the machine, so a phase that outlives the collecting call
// still reads valid memory. The fields are read when a probe runs, so a test may change the
// machine between two runs.
RuntimeConflictNativeProbes ProbesOf(const std::shared_ptr<Machine>& m) {
  auto hang = [](const std::shared_ptr<Hang>& h) {
    if (h) h->Wait();
  };
  return {
      .shared_access_state = [m, hang](const Context&) -> Result<State> {
        // The hang comes first, then the failure, then the value, so a test can combine them and
        // the hang still decides when the phase answers.
        hang(m->hang_service);
        if (m->fail_service) return m->fail_service;
        return m->service;
      },
      .udp67_owner_present = [m](const Context&) -> Result<bool> { return m->udp67; },
      .hosted_network_count = [m, hang](const Context&) -> Result<int> {
        hang(m->hang_adapters);
        if (m->fail_adapters) return m->fail_adapters;
        return m->hosted;
      },
      .gateway_count = [m](const Context&) -> Result<int> { return m->gateways; },
      .firewall_rule_count = [m](const Context&) -> Result<int> {
        if (m->fail_firewall) return m->fail_firewall;
        return m->firewall;
      },
      .active_sharing = [m, hang](const Context&) -> Result<bool> {
        // Counted before any hang or failure, so the number shows how often sharing was asked
        // about and not how often it answered.
        ++m->sharing_calls;
        hang(m->hang_sharing);
        if (m->fail_sharing) return m->fail_sharing;
        return m->sharing;
      },
  };
}

class RuntimeConflictProbeTest : public ::testing::Test {
 protected:
  // Only the phases a test made hang have a Hang to release. This has to happen before the wait
  // below, since those tasks ignore their context and would otherwise keep the count above zero.
  void TearDown() override {
    for (auto* h : {&m_->hang_service, &m_->hang_adapters, &m_->hang_sharing}) {
      if (*h) (*h)->Release();
    }
    // Tasks given up on end once released; none may outlive the case.
    auto until = SteadyClock::now() + std::chrono::seconds(30);
    while (RunningRuntimeConflictPhasesForTesting() > 0 && SteadyClock::now() < until) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(RunningRuntimeConflictPhasesForTesting(), 0);
  }

  // The default limit of 12 seconds is far above what the scripted answers take, so only tests
  // that pass a shorter limit or a context that ends see a phase cut off.
  RuntimeConflictProbeRun Probe(const Context& ctx = Context::Background(),
                                SteadyDuration limit = std::chrono::seconds(12)) {
    return CollectRuntimeConflictNativeWithTimeout(ctx, limit, ProbesOf(m_));
  }
  // Runs both halves in order, collecting the evidence and then judging it. A fatal assertion
  // cannot be used in a function that returns a value, so a failed probe is reported with EXPECT
  // and the judgement still runs.
  Error Reject() {
    RuntimeConflictProbeRun run = Probe();
    EXPECT_FALSE(run.error) << run.error.text();
    return RejectForeignRuntime(run.observation);
  }

  // Shared rather than a plain member, because a task that was given up on may still be using it.
  std::shared_ptr<Machine> m_ = std::make_shared<Machine>();
};

// Empty both for no error and for an error that is not a conflict.
std::string ReasonOf(const Error& err) {
  const auto* conflict = As<RuntimeConflictError>(err);
  return conflict ? conflict->reason : "";
}

TEST_F(RuntimeConflictProbeTest, EachForeignOwnerHasItsReason) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing and get the machine
    // as an argument.
    void (*set)(Machine&);
    std::string reason;
  };
  const Case cases[] = {
      {[](Machine&) {}, ""},
      {[](Machine& m) { m.udp67 = true; }, "udp_67"},
      {[](Machine& m) { m.hosted = 1; }, "hosted_adapter"},
      {[](Machine& m) { m.gateways = 2; }, "gateway_137"},
      {[](Machine& m) { m.firewall = 1; }, "firewall"},
      {[](Machine& m) {
         m.udp67 = true;
         m.firewall = 1;
       },
       "multiple"},
      // Active sharing is recorded, never a refusal.
      {[](Machine& m) {
         m.service = State::kRunning;
         m.sharing = true;
       },
       ""},
  };
  for (const Case& c : cases) {
    *m_ = Machine{};
    // The machine is reset in place just before this, so the settings of one case do not carry
    // over into the next.
    c.set(*m_);
    Error err = Reject();
    EXPECT_EQ(ReasonOf(err), c.reason);
    if (!c.reason.empty()) {
      EXPECT_EQ(err.text(), "runtime conflict check failed: reason=" + c.reason);
      // A refusal comes from a probe that succeeded, so it names no phase.
      EXPECT_EQ(As<RuntimeConflictError>(err)->probe_phase, "");
    }
  }
  *m_ = Machine{.udp67 = true, .firewall = 1};
  Error both = Reject();
  // The reference points into the record held by both, which therefore has to stay alive while d
  // is read. The diagnostics keep the single findings that the reason "multiple" no longer tells
  // apart.
  const RuntimeConflictProbeDiagnostics& d = As<RuntimeConflictError>(both)->diagnostics;
  EXPECT_TRUE(d.udp_67_owner_present);
  EXPECT_EQ(d.shared_access_state, "stopped");
}

// The service state decides whether the sharing probe runs. Stopped gives "inactive" without a
// call, unknown gives "unknown" without a call, and only running leads to the question itself.
TEST_F(RuntimeConflictProbeTest, SharingIsAskedOnlyWhileItsServiceRuns) {
  RuntimeConflictProbeRun stopped = Probe();
  EXPECT_EQ(m_->sharing_calls, 0);
  RuntimeConflictProbeDiagnostics d = stopped.observation.Diagnostics();
  EXPECT_EQ(d.active_sharing, "inactive");
  // A phase that was skipped records no time.
  EXPECT_EQ(d.ics_elapsed_ms, 0);

  m_->service = State::kUnknown;
  d = Probe().observation.Diagnostics();
  EXPECT_EQ(m_->sharing_calls, 0);
  EXPECT_EQ(d.shared_access_state, "unknown");
  EXPECT_EQ(d.active_sharing, "unknown");

  m_->service = State::kRunning;
  m_->sharing = true;
  d = Probe().observation.Diagnostics();
  // The count covers the whole test, so a total of one also confirms that the two earlier runs did
  // not ask.
  EXPECT_EQ(m_->sharing_calls, 1);
  EXPECT_EQ(d.shared_access_state, "running");
  EXPECT_EQ(d.active_sharing, "active");
}

TEST_F(RuntimeConflictProbeTest, FirewallAndSharingFailuresAreAbsorbed) {
  m_->fail_firewall = MakeError("firewall helper failed: code=probe_failed");
  m_->service = State::kRunning;
  // The wrapper attaches the name of the sharing step, which comes out below as ics_subphase.
  m_->fail_sharing = WrapHNetSharePhase("sharing_config", MakeError("boom"));
  // Evidence from a phase that works, to show that the absorbed failures do not hide it.
  m_->gateways = 1;
  RuntimeConflictProbeRun run = Probe();
  ASSERT_FALSE(run.error) << run.error.text();
  // With zero rules reported as well, this flag is what separates "no rule found" from "could not
  // look".
  EXPECT_FALSE(run.observation.firewall_known);
  EXPECT_EQ(run.observation.firewall_rules, 0);
  RuntimeConflictProbeDiagnostics d = run.observation.Diagnostics();
  EXPECT_EQ(d.active_sharing, "unknown");
  EXPECT_EQ(d.ics_subphase, "sharing_config");
  // The other evidence still decides.
  EXPECT_EQ(ReasonOf(RejectForeignRuntime(run.observation)), "gateway_137");
}

// The service and UDP phases run before the adapter phase, so their findings must survive in the
// error's diagnostics when the adapters fail. The cause names the step that failed, while the
// error's own text gives only the phase.
TEST_F(RuntimeConflictProbeTest, AFailedPhaseKeepsWhatWasSeenBeforeIt) {
  m_->udp67 = true;
  m_->fail_adapters = MakeError("GetAdaptersAddresses: boom");
  RuntimeConflictProbeRun run = Probe();
  EXPECT_EQ(run.error.text(), "runtime conflict check failed: reason=probe_failed phase=adapters");
  const auto* conflict = As<RuntimeConflictError>(run.error);
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->probe_phase, "adapters");
  EXPECT_TRUE(conflict->diagnostics.udp_67_owner_present);
  EXPECT_EQ(conflict->diagnostics.shared_access_state, "stopped");
  EXPECT_EQ(run.error.cause().text(), "query Hosted Network adapters: GetAdaptersAddresses: boom");
  // The observation of a failed probe is empty.
  EXPECT_FALSE(run.observation.udp67_owner_present);
}

TEST_F(RuntimeConflictProbeTest, AHangingPhaseEndsAtItsLimit) {
  m_->hang_service = std::make_shared<Hang>();
  const SteadyTime start = SteadyClock::now();
  RuntimeConflictProbeRun run = Probe(Context::Background(), milliseconds(100));
  // Nothing releases the hang before TearDown, so returning at all shows that the limit ended the
  // wait. Ten seconds leave ample room for a slow machine around a limit of 100 ms.
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(run.error.text(), "runtime conflict check failed: reason=probe_failed phase=service");
  EXPECT_TRUE(Is(run.error, DeadlineExceeded()));
  EXPECT_GE(As<RuntimeConflictError>(run.error)->diagnostics.service_elapsed_ms, 100);
}

// A sharing failure is normally absorbed, but not once the caller's own deadline has passed. Here
// that deadline of 300 ms comes well before the phase limit of 12 seconds, so the probe fails with
// phase ics.
TEST_F(RuntimeConflictProbeTest, ASharingPhaseThatHangsPastTheCallersDeadlineFailsTheProbe) {
  m_->service = State::kRunning;
  m_->hang_sharing = std::make_shared<Hang>();
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(300));
  RuntimeConflictProbeRun run = Probe(ctx);
  EXPECT_EQ(run.error.text(), "runtime conflict check failed: reason=probe_failed phase=ics");
  EXPECT_TRUE(Is(run.error, DeadlineExceeded()));
}

TEST_F(RuntimeConflictProbeTest, TheCallersCancellationComesBackAsItIs) {
  m_->hang_adapters = std::make_shared<Hang>();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&cancel = cancel] {
    // The pause gives the probe time to reach the hanging adapter phase. The outcome is the same
    // if the cancellation comes sooner.
    std::this_thread::sleep_for(milliseconds(50));
    cancel();
  });
  RuntimeConflictProbeRun run = Probe(ctx);
  EXPECT_TRUE(Is(run.error, ContextCanceled()));
  // Cancellation is not dressed up as a failed probe, so callers can tell that they stopped the
  // check themselves.
  EXPECT_EQ(As<RuntimeConflictError>(run.error), nullptr);
  EXPECT_EQ(run.observation.Diagnostics(), NormalizeRuntimeConflictProbeDiagnostics({}));

  // Ended before the start: cancelled as it is, expired as a service failure.
  EXPECT_TRUE(Is(Probe(ctx).error, ContextCanceled()));
  // A timeout of zero gives a context that has expired before the probe starts, and the first
  // phase, service, takes the blame.
  auto [expired, stop] = WithTimeout(Context::Background(), SteadyDuration::zero());
  Error err = Probe(expired).error;
  EXPECT_EQ(err.text(), "runtime conflict check failed: reason=probe_failed phase=service");
  EXPECT_TRUE(Is(err, DeadlineExceeded()));
}

TEST_F(RuntimeConflictProbeTest, ALimitOutsideItsRangeIsTwelveSeconds) {
  for (SteadyDuration limit : {SteadyDuration::zero(), SteadyDuration(std::chrono::minutes(1))}) {
    std::optional<SteadyDuration> left;
    RuntimeConflictNativeProbes probes = ProbesOf(m_);
    // Replaces the first phase with one that measures how much time it was given. The background
    // context has no deadline, so the one read here can only come from the limit.
    probes.shared_access_state = [&left](const Context& ctx) -> Result<State> {
      left = *ctx.Deadline() - SteadyClock::now();
      return State::kStopped;
    };
    ASSERT_FALSE(
        CollectRuntimeConflictNativeWithTimeout(Context::Background(), limit, probes).error);
    ASSERT_TRUE(left.has_value());
    // A limit of one minute taken as given would leave about 60 seconds and fail here, and a limit
    // of zero would fail the next check. The gap between 6 and 12 allows for a slow start.
    EXPECT_LE(*left, std::chrono::seconds(12));
    EXPECT_GT(*left, std::chrono::seconds(6));
  }
}

// A cancellation, even a wrapped one, and an error that already says probe_failed come back as the
// same object. Anything else, such as a udp_67 conflict, is wrapped in a new probe_failed error
// without a phase, with the original kept as its cause.
TEST(RuntimeConflictProbeErrorTest, Classification) {
  Error cancelled = Wrap(ContextCanceled(), "x");
  EXPECT_TRUE(NewRuntimeConflictProbeError(cancelled).SameAs(cancelled));
  Error failed = MakeRuntimeConflictError("probe_failed", "adapters", {});
  EXPECT_TRUE(NewRuntimeConflictProbeError(failed).SameAs(failed));
  Error refusal = MakeRuntimeConflictError("udp_67", "", {});
  Error other = NewRuntimeConflictProbeError(refusal);
  EXPECT_EQ(As<RuntimeConflictError>(other)->reason, "probe_failed");
  EXPECT_EQ(other.text(), "runtime conflict check failed: reason=probe_failed");
  EXPECT_TRUE(Is(other, refusal));
}

}  // namespace
}  // namespace vx::winnet
