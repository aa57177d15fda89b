// A controller on a fresh simulated machine: its engine driver on a test
// identity with events kept in memory, its console lines captured, fake
// Mobile Hotspot backends, a driven clock, and checking decorators around
// the network manager, the proxy engine and the backends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/options.h"
#include "support/sim_machine.h"
#include "telemetry/reporter_fixture.h"
#include "wifi/controller/controller.h"
#include "wifi/gateway/setup_values.h"
#include "wifi/support/fake_modern.h"
#include "wifi/support/lock_checks.h"

namespace vx::wifi {

// Gives tests the controller's private state and steps. Accessors returning a copy of changing
// state mostly take mu themselves, those returning a reference take nothing, and the wrappers
// around attempt steps take op_mu as the real caller would. Before calling one from inside
// UnderMu, UnderOpMu or Edit, check which lock it takes, or the same lock is taken twice.
struct ControllerTestPeer {
  // Keeps mu held for the whole body, so the body must not call a peer method that locks mu
  // itself, such as Generation or AttemptStep.
  static void UnderMu(Controller& c, const std::function<void()>& body) {
    std::lock_guard lock(c.mu_);
    body();
  }
  static void UnderOpMu(Controller& c, const std::function<void()>& body) {
    std::lock_guard lock(c.op_mu_);
    body();
  }
  // Edits the record and the attempt's fields together, under mu.
  static void Edit(Controller& c, const std::function<void(Controller&)>& body) {
    // The body gets the controller so that it can use the accessors that return references.
    // Several fields changed in one call are seen together by other holders of mu.
    std::lock_guard lock(c.mu_);
    body(c);
  }
  // A reference to the live record with no lock taken. Use it inside Edit when another thread may
  // touch the record.
  static wifi::Status& Record(Controller& c) { return c.st_; }
  static AttemptBackend& ActiveBackend(Controller& c) { return c.active_backend_; }
  static ConnectionMode& ActiveMode(Controller& c) { return c.active_mode_; }
  // Returned by reference to the pointer itself, so a test can put in a session or clear it, not
  // just read it.
  static std::shared_ptr<ModernControllerSession>& ModernSession(Controller& c) {
    return c.modern_session_;
  }
  static std::shared_ptr<DeviceFunnelTracker>& DeviceFunnel(Controller& c) {
    return c.device_funnel_;
  }
  static SteadyTime& ClientsAt(Controller& c) { return c.clients_at_; }
  // Locks and copies, unlike ClientsAt, which hands out the live field.
  static int ClientsN(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.clients_n_;
  }
  static uint64_t Generation(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.attempt_generation_;
  }
  static std::string AttemptStep(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.attempt_step_;
  }
  // Copies the whole trace under mu, so the result stays valid after the attempt moves on.
  static std::optional<modernhotspot::WinRTOperationTrace> OperationTrace(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.modern_operation_trace_;
  }
  // This and the gateway error next to it are read without a lock; the offline recovery error is
  // read under mu.
  static Error BackendConfigErr(Controller& c) { return c.backend_config_err_; }
  static Error GatewayConfigErr(Controller& c) { return c.gateway_config_err_; }
  static Error OfflineRecoveryErr(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.offline_recovery_err_;
  }
  static bool HasModern(Controller& c) { return c.modern_ != nullptr; }
  static bool HasGatewayPins(Controller& c) { return c.gateway_pins_ != nullptr; }
  static std::shared_ptr<winnet::Manager> Manager(Controller& c) { return c.m_; }
  static bool UseICS(Controller& c) { return c.use_ics_; }
  // Refers into the controller, so it must not outlive it.
  static const Options& Opts(Controller& c) { return c.opts_; }

  static void BeginAttempt(Controller& c, std::string_view backend) { c.BeginAttempt(backend); }
  static void FinishAttemptEvent(Controller& c, std::string_view outcome, std::string_view reason,
                                 const Error& err) {
    c.FinishAttemptEvent(outcome, reason, err);
  }
  static void EmitControllerOperation(Controller& c, std::string_view operation,
                                      std::string_view outcome, std::string_view reason,
                                      const Error& err, SteadyTime started) {
    c.EmitControllerOperation(operation, outcome, reason, err, started);
  }
  static void EmitModernCleanupV2(Controller& c, const Error& err,
                                  const modernhotspot::WinRTOperationCleanup& cleanup) {
    c.EmitModernCleanupV2(err, cleanup);
  }
  // Takes no lock here, which lets a step hook call it in the middle of a bring-up, when op_mu is
  // already held.
  static void SetAttemptStep(Controller& c, std::string_view step) { c.SetAttemptStep(step); }

  // What the Mobile Hotspot and gateway attempts share, run as an attempt
  // runs it: under op_mu.
  static Result<ModernEnginePreparation> PrepareEngineModern(Controller& c, const Context& ctx) {
    std::lock_guard op(c.op_mu_);
    return c.PrepareEngineModern(ctx);
  }
  // Takes the preparation that PrepareEngineModern returned. op_mu is released between the two
  // wrappers, so a test that runs them in turn must not let another operation in between.
  static Error StartEngineModern(Controller& c, const Context& ctx,
                                 const ModernEnginePreparation& prepared) {
    std::lock_guard op(c.op_mu_);
    return c.StartEngineModern(ctx, prepared);
  }
  static void ClassifyEngineStep(Controller& c, const Error& err) {
    std::lock_guard op(c.op_mu_);
    c.ClassifyEngineStep(err);
  }
  static Result<std::vector<modernhotspot::PhysicalRoute>> ResolveModernRoutes(
      Controller& c, const Context& ctx, const std::vector<IpAddress>& endpoints) {
    std::lock_guard op(c.op_mu_);
    return c.ResolveModernRoutes(ctx, endpoints);
  }
  static Result<winnet::Adapter> FindModernTUN(Controller& c, const Context& ctx) {
    std::lock_guard op(c.op_mu_);
    return c.FindModernTUN(ctx);
  }
  static Error EnsureNoMatchingTUN(Controller& c, const Context& ctx) {
    std::lock_guard op(c.op_mu_);
    return c.EnsureNoMatchingTUN(ctx);
  }
  static ModernTeardownOutcome TeardownModernAttempt(Controller& c, std::string_view reason) {
    std::lock_guard op(c.op_mu_);
    return c.TeardownModernAttempt(reason);
  }
  static Error VerifyModernCleanForFallback(Controller& c, const Context& ctx) {
    std::lock_guard op(c.op_mu_);
    return c.VerifyModernCleanForFallback(ctx);
  }
  static bool Torn(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.torn_;
  }
  // op_mu covers only the start of the snapshot. The event may arrive after this returns, so wait
  // for it instead of reading at once.
  static void EmitRouteSnapshotAsync(Controller& c, std::string_view reason, std::string_view phase,
                                     const telemetry::Extra& extra) {
    std::lock_guard op(c.op_mu_);
    c.EmitRouteSnapshotAsync(reason, phase, extra);
  }
  // Returns whether the phase could be reserved, without taking op_mu.
  static bool ReserveRouteSnapshot(Controller& c, std::string_view phase) {
    return c.ReserveRouteSnapshot(phase);
  }
  static void EmitGatewayRouteSnapshot(Controller& c, const Error& err) {
    std::lock_guard op(c.op_mu_);
    c.EmitGatewayRouteSnapshot(err);
  }
  static void EmitModernInspectionSnapshot(Controller& c, const Error& err) {
    std::lock_guard op(c.op_mu_);
    c.EmitModernInspectionSnapshot(err);
  }
  static winnet::ForeignTunInspection PreflightForeignTUN(Controller& c, const Context& ctx,
                                                          const std::vector<IpAddress>& endpoints) {
    std::lock_guard op(c.op_mu_);
    return c.PreflightForeignTUN(ctx, endpoints);
  }
  static std::string SafeDiagnosticError(Controller& c, const Error& err) {
    return c.SafeDiagnosticError(err);
  }
  static void EmitSystemProfileOnce(Controller& c, std::string_view session) {
    c.EmitSystemProfileOnce(session);
  }
  static void EmitHotspotSnapshot(Controller& c, std::string_view phase, std::string_view result,
                                  int64_t ms) {
    c.EmitHotspotSnapshot(phase, result, ms);
  }
  static void EmitHotspotSnapshotAsyncExtra(Controller& c, std::string_view phase,
                                            std::string_view timing, std::string_view result,
                                            int64_t ms, const telemetry::Extra& extra) {
    c.EmitHotspotSnapshotAsyncExtra(phase, timing, result, ms, extra);
  }
  static void CacheDiagnosticAdapters(Controller& c, const std::vector<winnet::Adapter>& a) {
    c.CacheDiagnosticAdapters(a);
  }
  // The connect body in its quota-recovery form, as the quota recovery
  // runs it (op_mu held).
  static Error RecoverUp(Controller& c, const Context& ctx, uint64_t generation) {
    // Goes through the stored callable, not a named method. The generation should come from
    // BeginQuotaRecovery, which hands it out with its context.
    std::lock_guard op(c.op_mu_);
    return c.recover_up_(ctx, generation);
  }
  static int LegacyHotspotStartAttempted(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.legacy_hotspot_start_attempted_;
  }
  static Error PrehealLegacyHandoff(Controller& c, const Context& ctx) {
    std::lock_guard op(c.op_mu_);
    // Fixes the handoff form of the residue clean-up, so tests do not pass the flag.
    return c.PrehealLegacyResidue(ctx, /*handoff=*/true);
  }
  static void InvalidateQuotaRecovery(Controller& c) {
    // Only intent_mu is needed here, whereas beginning a recovery needs op_mu as well.
    std::lock_guard intent(c.intent_mu_);
    c.InvalidateQuotaRecovery();
  }
  // A recovery begun as a quota stop begins it.
  static std::pair<Context, uint64_t> BeginQuotaRecovery(Controller& c) {
    // op_mu is taken first and intent_mu second. Code that takes both must keep one order, since
    // two threads locking them in opposite orders can block each other for good.
    std::lock_guard op(c.op_mu_);
    std::lock_guard intent(c.intent_mu_);
    return c.BeginQuotaRecovery();
  }
  // Checks a context and generation pair, such as the one BeginQuotaRecovery returned, and takes
  // no lock here.
  static bool QuotaRecoveryCurrent(Controller& c, const Context& ctx, uint64_t generation) {
    return c.QuotaRecoveryCurrent(ctx, generation);
  }
  // Passes zero for both amounts, for tests that need only the event of running out.
  static void HandleQuotaExhausted(Controller& c) { c.HandleQuotaExhausted(0, 0); }
  static uint64_t RecoveryGeneration(Controller& c) {
    // The recovery generation has its own mutex, separate from mu and from the attempt generation.
    std::lock_guard lock(c.recovery_mu_);
    return c.recovery_generation_;
  }
  static void SetDhcp(Controller& c, std::shared_ptr<DhcpServer> server) {
    std::lock_guard lock(c.mu_);
    // Replacing the pointer drops the old server while mu is held. If this was its last owner, its
    // destructor runs under that lock.
    c.dhcp_ = std::move(server);
  }
  static void SetGatewayCleanupBlocked(Controller& c, bool blocked) {
    std::lock_guard lock(c.mu_);
    c.gateway_cleanup_blocked_ = blocked;
  }
  struct Intent {
    // These four are copied in one hold of intent_mu, so they describe the same moment.
    bool cancel_requested;
    bool down_active;
    uint32_t down_waiters;
    uint64_t down_epoch;
  };
  static Intent IntentOf(Controller& c) {
    std::lock_guard intent(c.intent_mu_);
    // Filled by position, so the order must match the struct. Two bools swapped here would still
    // compile and give wrong answers.
    return {c.cancel_requested_, c.down_active_, c.down_waiters_, c.down_epoch_};
  }
  static void SetCancelRequested(Controller& c) {
    std::lock_guard intent(c.intent_mu_);
    // Only sets the flag; there is no helper here to clear it.
    c.cancel_requested_ = true;
  }
  // Gateway mode.
  struct GatewayIPv6Mark {
    bool blocked = false;
    bool watch_active = false;
    uint64_t generation = 0;
    std::string reason;
    std::string wifi_state;
  };
  static GatewayIPv6Mark IPv6Mark(Controller& c) {
    std::lock_guard lock(c.mu_);
    // Also filled by position: the two bools and the two strings could be exchanged without a
    // compile error.
    return {c.gateway_ipv6_blocked_, c.gateway_ipv6_watch_active_, c.gateway_ipv6_generation_,
            c.gateway_ipv6_fallback_reason_, c.gateway_ipv6_wifi_state_};
  }
  static void ArmGatewayIPv6Blocked(Controller& c,
                                    std::shared_ptr<winnet::NetworkChangeSubscription> sub,
                                    std::string_view reason, std::string_view wifi_state) {
    // The subscription is moved on into the controller, so a test that wants to use it later must
    // keep its own shared pointer.
    c.ArmGatewayIPv6Blocked(std::move(sub), reason, wifi_state);
  }
  static Error PreflightGatewayFallback(Controller& c, std::string_view reason,
                                        std::string_view wifi_state) {
    std::lock_guard op(c.op_mu_);
    // Runs with a fresh context, so a test cannot cancel this preflight through the wrapper.
    return c.PreflightGatewayFallback(Context(), reason, wifi_state);
  }
  // A ready gateway session on `preflight` offering `candidates`, the
  // first one shown.
  static void SetReadyGatewaySession(Controller& c, const winnet::GatewayPreflight& preflight,
                                     const std::vector<IpAddress>& candidates) {
    // The candidate list must not be empty, because its first element is read below. The whole
    // session is written in one hold of mu, so no reader of mu sees it half built.
    std::lock_guard lock(c.mu_);
    c.active_mode_ = ConnectionMode(kModeGateway);
    // The mode is kept twice, in the controller and in the record, and both must agree.
    c.st_.active_mode = c.active_mode_;
    c.st_.state = kStateOn;
    c.st_.step = "gateway_ready_for_setup";
    c.gateway_preflight_ = preflight;
    c.gateway_candidates_ = candidates;
    // Only the first candidate counts as issued, and the index below points at it. With three
    // candidates, the snapshot is given the first address, index 0 and a count of 3.
    c.gateway_issued_ = {candidates.front()};
    c.gateway_candidate_ = 0;
    c.st_.gateway_setup =
        GatewaySetupSnapshot(candidates.front(), 0, static_cast<int>(candidates.size()), preflight);
    // The ready marks come after the snapshot is assigned, because that assignment replaces the
    // whole gateway_setup and would wipe them.
    c.st_.gateway_setup.setup_ready = true;
    c.st_.gateway_setup.detection_state = "ready";
  }
  // The marks a gateway bring-up leaves for its teardown.
  struct GatewayMarks {
    // The defaults describe a bring-up that left nothing behind, so a test names only the marks it
    // cares about.
    bool router_owned = false;
    bool engine_touched = false;
    std::shared_ptr<ModernPreparedAttempt> prepared;
    uint32_t physical_index = 0;
    uint32_t tun_index = 0;
    bool torn = false;
    bool cleanup_blocked = false;
  };
  // Writes every mark, including the ones the test left at their defaults, so a second call resets
  // what the first one set. It also switches the controller to gateway mode.
  static void SetGatewayMarks(Controller& c, const GatewayMarks& m) {
    std::lock_guard lock(c.mu_);
    c.active_mode_ = ConnectionMode(kModeGateway);
    c.gateway_router_owned_ = m.router_owned;
    c.gateway_engine_touched_ = m.engine_touched;
    c.gateway_prepared_ = m.prepared;
    // Only the interface index of the stored preflight changes; its other values stay as they
    // were.
    c.gateway_preflight_.physical_if_index = m.physical_index;
    c.tun_idx_ = m.tun_index;
    c.torn_ = m.torn;
    c.gateway_cleanup_blocked_ = m.cleanup_blocked;
  }
  static GatewayMarks GatewayMarksOf(Controller& c) {
    std::lock_guard lock(c.mu_);
    // Reads back the fields SetGatewayMarks writes, in the struct's order. The two indexes share a
    // type, as do the neighbouring bools, so keep the order when adding a mark.
    return {c.gateway_router_owned_,
            c.gateway_engine_touched_,
            c.gateway_prepared_,
            c.gateway_preflight_.physical_if_index,
            c.tun_idx_,
            c.torn_,
            c.gateway_cleanup_blocked_};
  }
  // As the common teardown runs it: op_mu held.
  static Error TeardownGateway(Controller& c, std::string_view reason) {
    std::lock_guard op(c.op_mu_);
    return c.TeardownGateway(reason);
  }
  // A preflight waiting for the next bring-up, as the fallback preflight
  // leaves one.
  static void PrimeGatewayPreflight(Controller& c, const winnet::GatewayPreflight& preflight) {
    // The preflight and its flag change in one hold of mu, so a bring-up cannot see the flag with
    // old values.
    std::lock_guard lock(c.mu_);
    c.gateway_preflight_ = preflight;
    c.gateway_preflight_primed_ = true;
  }
  static std::vector<IpAddress> GatewayIssued(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.gateway_issued_;
  }
  static std::optional<winnet::GatewayPreflight> PrimedGatewayPreflight(Controller& c) {
    std::lock_guard lock(c.mu_);
    // The stored preflight counts only while the flag is set. Without it the field may still hold
    // values from an earlier session, so nothing is returned.
    if (!c.gateway_preflight_primed_) return std::nullopt;
    return c.gateway_preflight_;
  }
  static void EmitWiFiFailed(Controller& c, const Error& err) { c.EmitWiFiFailed(err); }
  // Returns true when the event was sent and false when the attempt already had its terminal
  // event.
  static bool EmitWiFiReady(Controller& c) { return c.EmitWiFiReady(); }
  static void EmitWiFiCancelled(Controller& c, const Error& err) { c.EmitWiFiCancelled(err); }
  static void StartTelemetryPrime(Controller& c) { c.StartTelemetryPrime(); }
  // Copies the signal under mu, so a test can wait on it without holding the lock. It may be empty
  // if no prime was started, so check it before use.
  static DoneSignal PrimeDone(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.telemetry_prime_done_;
  }
  static DoneSignal ProfileDone(Controller& c) {
    std::lock_guard lock(c.mu_);
    return c.diagnostic_profile_done_;
  }
};

namespace testing {

using namespace std::chrono_literals;

// A steady clock the test moves by hand.
class DrivenClock {
 public:
  // Locked because the controller may read the time from its own threads while the test moves it.
  SteadyTime Now() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Time passes only here. Advancing by 5 seconds makes the next Now exactly 5 seconds later,
  // however long the test really took.
  void Advance(SteadyDuration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  // Starts at the real time, then stands still.
  SteadyTime now_ = SteadyClock::now();
};

// Lines as the controller prints them.
class LineCapture {
 public:
  // The text is copied, since the view may point to a buffer that is gone after the call.
  void Add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The controller events, the prefix and line feed taken off.
  std::vector<std::string> ControllerEvents() const {
    static constexpr std::string_view kPrefix = "[wifi] controller_event=";
    std::vector<std::string> out;
    // Works on the copy that Lines returns, so printing can go on while the lines are sorted out.
    for (const std::string& l : Lines()) {
      // Takes the text between the prefix and the last character. With the 24-character prefix, a
      // 32-character line gives the 7 characters from position 24. The last one is dropped
      // unchecked, so each event line must end in a line feed.
      if (l.rfind(kPrefix, 0) == 0)
        out.push_back(l.substr(kPrefix.size(), l.size() - kPrefix.size() - 1));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Nothing listens there: a request a test did not arrange fails at once.
inline constexpr const char* kNoService = "http://127.0.0.1:1";

// The controller's own variables are not among those a fresh machine
// starts afresh: each case clears them before and after.
inline void ClearControllerEnvironment() {
  // A variable the controller newly reads belongs in this list, or its value could carry over from
  // one case to the next.
  for (const char* name : {"VX_WIFI_BACKEND", "VX_WIFI_TELEMETRY_V2", "VX_USE_ICS"}) {
    vx::testing::SetEnvironment(name, nullptr);
  }
}

// Base for controller tests. TestOptions wires the fakes, clock and checks together, Make builds
// the controller, and the static helpers read back what it recorded. The hooks point into this
// fixture, so a controller made from these options must not outlive it.
class ControllerTest : public vx::testing::SimMachineTest {
 protected:
  // locks_ must be declared before rules_, because members are built in declaration order and
  // rules_ takes the locks as its argument.
  ControllerTest()
      : locks_(std::make_shared<ControllerLocks>()),
        rules_(std::make_shared<LockRules>(locks_)),
        modern_(std::make_shared<FakeModernBackend>()),
        gateway_pins_(std::make_shared<FakeModernBackend>()) {
    ClearControllerEnvironment();
  }

  // Lock rule violations are collected during the run and reported here. A controller held in a
  // local variable is already gone by now, so what it did while shutting down is checked too.
  void TearDown() override {
    ClearControllerEnvironment();
    EXPECT_TRUE(rules_->Violations().empty())
        << "lock rule violations: " << ::testing::PrintToString(rules_->Violations());
  }

  // Options of a test controller: the test identity, events kept in
  // memory, fake backends behind checking decorators, the driven clock.
  Options TestOptions(std::string server = kNoService) {
    Options o;
    o.engine.server = std::move(server);
    o.engine.machine_id = "m-0001";
    // A version at which the gateway failure detail is sent. A test of another release overrides
    // it before calling Make.
    o.engine.version = "1.9.12";
    o.engine.locale = "zh-CN";
    // Drops the engine's own console output, so lines_ holds only what comes through the
    // controller's console hook.
    o.engine.console = [](std::string_view) {};
    o.engine.reporter.spool_path = "";
    o.engine.reporter.client_log = std::make_shared<telemetry::RecordingClientLog>();
    o.engine.reporter.upload_retry_waits = {};
    // Returns at once without an error, so a configuration retry does not slow the test down.
    o.engine.client.config_retry_wait = [](const Context&, SteadyDuration) { return Error(); };
    o.engine.proxy_engine =
        std::make_shared<LockCheckingProxyEngine>(engine::EmbeddedProxyEngine(), rules_);
    // The controller and the rules share the same lock object. With separate ones, the decorators
    // would check locks that nobody takes.
    o.seams.locks = locks_;
    o.seams.network = std::make_shared<LockCheckingManager>(winnet::New(), rules_);
    // Builds a new manager for each call but reports to the same rules, so recovery work is
    // checked like the rest.
    o.seams.recovery_network = [this] {
      return std::shared_ptr<winnet::Manager>(
          std::make_shared<LockCheckingManager>(winnet::New(), rules_));
    };
    o.seams.modern_backend = [this]() -> Result<std::shared_ptr<ModernControllerBackend>> {
      // Counts how often the controller asks for this backend. Each call makes a new decorator
      // around the same fake, so what a test has set on modern_ survives a rebuild.
      ++modern_builds_;
      return std::shared_ptr<ModernControllerBackend>(
          std::make_shared<LockCheckingModernBackend>(modern_, rules_));
    };
    // A second fake, apart from modern_, so calls made for the gateway pins do not mix with those
    // of the hotspot backend. These builds are not counted.
    o.seams.gateway_pins_backend = [this]() -> Result<std::shared_ptr<ModernControllerBackend>> {
      return std::shared_ptr<ModernControllerBackend>(
          std::make_shared<LockCheckingModernBackend>(gateway_pins_, rules_));
    };
    // The controller sees time move only when a test advances clock_.
    o.seams.steady_now = [this] { return clock_.Now(); };
    // A PC whose Wi-Fi adapter the Windows Runtime lists.
    o.seams.steps.modern_hardware_probe = [](const Context&) {
      return ModernHardwareProbeResult{
          .physical_count = 1, .winrt_count = 1, .winrt_access = "allowed"};
    };
    // No device tracking unless a test asks for it.
    o.seams.device_funnel_factory = [](const telemetry::Reporter&) {
      // A successful result holding a null tracker, which is different from a factory that fails.
      return Result<std::shared_ptr<DeviceFunnelTracker>>(nullptr);
    };
    o.seams.console = [this](std::string_view line) { lines_.Add(line); };
    o.seams.capture_diagnostics = [this](const Context&, std::string_view phase, std::string_view,
                                         int64_t, bool include_system) {
      // The hook may run on a background thread while a test reads Captures, hence the lock.
      std::lock_guard lock(capture_mu_);
      // Records the phase, with +system added when system data was asked for, so one string shows
      // both the phase and the extent.
      captures_.push_back(std::string(phase) + (include_system ? "+system" : ""));
      winnet::DiagnosticSnapshot s;
      s.diag_schema = "windows_hotspot_v1";
      s.capture_phase = std::string(phase);
      return s;
    };
    return o;
  }

  // The options are moved in, so change them before this call.
  std::unique_ptr<Controller> Make(Options o) { return Controller::New(std::move(o)); }
  std::unique_ptr<Controller> Make() { return Make(TestOptions()); }

  // The cast lets the read helpers take a const controller although Telemetry is not const.
  static telemetry::ReporterCore& Core(const Controller& c) {
    return telemetry::ReporterTestPeer::Core(const_cast<Controller&>(c).Telemetry());
  }
  // The engine events recorded and not acknowledged, oldest first.
  static std::vector<telemetry::Event> Events(const Controller& c) {
    telemetry::ReporterCore& core = Core(c);
    // Copies under the reporter's lock, so an emitter on another thread can go on once this
    // returns.
    std::lock_guard lock(core.mu);
    std::vector<telemetry::Event> out;
    for (const telemetry::SpoolEntry& entry : core.spool) out.push_back(entry.event);
    return out;
  }
  static std::vector<telemetry::Event> EventsOf(const Controller& c, std::string_view step) {
    std::vector<telemetry::Event> out;
    // Events returns its own copy, so moving entries out of it does not touch the spool. The order
    // is kept, which lets tests take back() as the newest.
    for (telemetry::Event& ev : Events(c)) {
      if (ev.step == step) out.push_back(std::move(ev));
    }
    return out;
  }
  // The funnel events queued, oldest first.
  static std::vector<telemetry::FunnelEvent> Funnel(const Controller& c) {
    telemetry::ReporterCore& core = Core(c);
    // The funnel queue is guarded by the same lock as the engine spool.
    std::lock_guard lock(core.mu);
    std::vector<telemetry::FunnelEvent> out;
    for (const telemetry::QueuedFunnelEvent& q : core.funnel.spool) out.push_back(q.event);
    return out;
  }
  // The terminal funnel events of every attempt, oldest first.
  static std::vector<telemetry::FunnelEvent> Terminals(const Controller& c) {
    std::vector<telemetry::FunnelEvent> out;
    for (telemetry::FunnelEvent& e : Funnel(c)) {
      // A new terminal event name must be added here, or the once-per-attempt checks will not
      // count it.
      if (e.event_name == "wifi_ready" || e.event_name == "wifi_failed" ||
          e.event_name == "wifi_cancelled") {
        out.push_back(std::move(e));
      }
    }
    return out;
  }
  // Names alone, for tests that check only which terminals were sent and in what order.
  static std::vector<std::string> TerminalNames(const Controller& c) {
    std::vector<std::string> out;
    for (const telemetry::FunnelEvent& e : Terminals(c)) out.push_back(e.event_name);
    return out;
  }
  std::vector<std::string> Captures() const {
    // Hands out a copy, so a test can compare it while captures continue.
    std::lock_guard lock(capture_mu_);
    return captures_;
  }

  // Shared between the fixture, the controller and the decorators, so a test can still examine the
  // locks and fakes after the controller is gone.
  std::shared_ptr<ControllerLocks> locks_;
  std::shared_ptr<LockRules> rules_;
  std::shared_ptr<FakeModernBackend> modern_;
  std::shared_ptr<FakeModernBackend> gateway_pins_;
  int modern_builds_ = 0;
  DrivenClock clock_;
  LineCapture lines_;
  // Mutable so that the const Captures can lock it. It guards captures_ and nothing else.
  mutable std::mutex capture_mu_;
  std::vector<std::string> captures_;
};

}  // namespace testing
}  // namespace vx::wifi
