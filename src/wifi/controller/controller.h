// The hotspot controller: the one object behind connect and disconnect.
// It owns the engine driver (and through it the telemetry reporter), holds
// the Windows network manager, the two Mobile Hotspot backends and the
// status record every caller reads.
//
//   auto ctl = wifi::Controller::New(options);   // never fails
//   nlohmann::ordered_json status = wifi::StatusJson(ctl->Status());
//
// Locks (controller_locks.h): op_mu, then intent_mu, then mu or
// recovery_mu. `mu` guards the status record and the attempt's fields and
// is held only for copies and small edits, never across a Windows, engine
// or telemetry call, so Status answers while a connect runs.
//
// Tasks: every task the controller starts (the quota watch, the telemetry
// tasks, later the watchers of a connection) belongs to its task group,
// which its destructor stops and joins; the engine driver goes after them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip_address.h"
#include "engine/engine.h"
#include "modernhotspot/operation_trace.h"
#include "modernhotspot/signal.h"
#include "telemetry/reporter.h"
#include "wifi/controller/connect_decisions.h"
#include "wifi/controller/controller_locks.h"
#include "wifi/controller/options.h"
#include "wifi/controller/status.h"
#include "wifi/controller/task_group.h"
#include "wifi/funnel/device_funnel_tracker.h"
#include "wifi/funnel/peer_sampler.h"
#include "wifi/modern/backend_interfaces.h"
#include "wifi/reporting/attempt_event.h"
#include "wifi/reporting/modern_v2.h"
#include "winnet/adapter.h"
#include "winnet/changes/network_change_subscription.h"
#include "winnet/diagnostics/hotspot_diagnostics.h"
#include "winnet/diagnostics/route_snapshot.h"
#include "winnet/gateway/gateway_preflight.h"
#include "winnet/manager.h"
#include "winnet/tun/foreign_tun_types.h"
#include "winnet/wifi_hardware.h"

namespace vx::wifi {

class DhcpServer;

// A done queue: closed once by the task that owns it.
using DoneSignal = std::shared_ptr<modernhotspot::Signal>;

class Controller {
 public:
  // Builds and wires the controller; problems are recorded in the status
  // record, never returned.
  static std::unique_ptr<Controller> New(Options options);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // A copy of the record, with the client count and the engine driver's
  // status filled in.
  wifi::Status Status();
  telemetry::Reporter Telemetry() const { return tel_; }

  // A connect in `mode` ("auto", "hotspot" or "gateway", any case and
  // blanks), run on the caller's task until the attempt has ended; Up is
  // UpMode("auto"). Success means on in that mode.
  Error Up();
  Error UpMode(std::string_view mode);
  // Disconnects, cancelling a connect in flight first; runs until the
  // teardown has ended and returns its error.
  Error Down();

  // The telemetry token fetch, on a task of its own (5 s); a new one
  // abandons the one before.
  void PrimeTelemetryToken();
  // The way out: waits up to 500 ms for the token fetch and the system
  // profile, cancels an unfinished fetch, then closes the reporter within
  // `ctx`.
  Error FlushTelemetry(const Context& ctx);

  // The user's recovery reset, under op_mu: a live connection taken down
  // first (refused when a Mobile Hotspot or gateway teardown fails), the
  // offline recovery run, then every journal and TUN adapter of the
  // program removed; success clears a pending failure and leaves "off".
  Error ResetOfflineRecovery();

  // Gateway mode's two actions while on (each takes op_mu): the next free
  // device address shown, and the addresses shown so far probed for the
  // device. Outside a ready gateway session both refuse and change
  // nothing.
  Error ChangeGatewayIP();
  Error DetectGatewayDevices();

  // The locks, for the checks of tests.
  std::shared_ptr<ControllerLocks> locks() const { return locks_; }

 private:
  friend struct ControllerTestPeer;

  explicit Controller(Options options);

  // ---- construction and the record (controller.cc) ------------------------
  void Build();
  // Runs `edit` on the record under mu.
  void Set(const std::function<void(wifi::Status&)>& edit);
  SteadyTime Now() const;
  void Print(std::string_view line) const;
  void QuotaWatch(const Context& life);
  void QuotaWatchOnce();
  // The recount of Status (client_count.cc).
  int CountClientsNow(const AttemptBackend& backend,
                      const std::shared_ptr<ModernControllerSession>& session);
  // The defaults of the steps other parts of the controller will do.
  void BindDefaultSteps();

  // ---- connect (connect.cc, connect_failures.cc) --------------------------
  // The connect body; the caller holds op_mu. `quota_recovery`: the quota
  // recovery's form, with its context and generation.
  Error UpLocked(const Context& ctx, uint64_t recovery_generation, bool quota_recovery);
  bool ExplicitCancelRequested();
  // The answer to a connect while on: success in the same mode, else the
  // in-use error.
  static Error OnAnswer(std::string_view wanted_mode, std::string_view active_mode);
  // The failure of a bring-up: the fallback offer or "error" (exit L12).
  Error FinishFailedBringUp(const Context& ctx, const Error& err,
                            const ModernHardwareDecision& hardware);
  // The DHCP server failed right after the bring-up (exit L13).
  Error FinishDhcpFailure(const Context& ctx, const Error& queue_err);

  // ---- gateway mode (gateway/) -------------------------------------------
  // The attempt in gateway mode, op_mu held; a failure is torn down before
  // it returns.
  Error BringUpGateway(const Context& ctx);
  Error BringUpGatewaySteps(const Context& ctx);
  // The LAN's preflight (or the primed one) checked, its free device
  // addresses found and the first one shown.
  Error GatewayPreflightStep(const Context& ctx);
  // Undoes what the gateway session's marks show, op_mu held; a failure
  // keeps what later steps would undo and blocks connects until a later
  // teardown succeeds. The common teardown hands a gateway connection
  // here.
  Error TeardownGateway(std::string_view reason);
  Error TeardownGatewaySteps(std::string_view reason, SteadyTime started);
  // mu held: the session's marks, preflight and addresses forgotten
  // (gatewayCleanupBlocked stays).
  void ClearGatewaySessionLocked();
  // Whether gateway mode can serve this LAN, op_mu held. A pass with no
  // `reason` leaves its preflight for the bring-up that follows.
  Error PreflightGatewayFallback(const Context& ctx, std::string_view reason,
                                 std::string_view wifi_state);
  // The IPv6 risk marked, and a watcher on `subscription` (may be absent)
  // started in place of the one before.
  void ArmGatewayIPv6Blocked(std::shared_ptr<winnet::NetworkChangeSubscription> subscription,
                             std::string_view reason, std::string_view wifi_state);
  // "present", "absent" or "unknown".
  std::string GatewayPhysicalWiFiState();
  void WatchGatewayIPv6NetworkChange(
      const Context& ctx, const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription,
      uint64_t generation, const DoneSignal& done);
  void ClearGatewayIPv6Watcher(
      const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription);
  void StopGatewayIPv6WatchResources(
      const std::shared_ptr<winnet::NetworkChangeSubscription>& subscription,
      const std::shared_ptr<Canceller>& cancel, const DoneSignal& done);
  void EmitGatewayIPv6Preflight(uint64_t generation, std::string_view ipv6_state,
                                std::string_view wifi_state, std::string_view decision,
                                bool recheck, std::string_view code);
  // The gateway preflight and, when it passes, its own validation.
  winnet::GatewayPreflightOutcome RunValidatedGatewayPreflight(const Context& ctx);
  // A network-change subscription, or none when it cannot be made.
  std::shared_ptr<winnet::NetworkChangeSubscription> SubscribeGatewayNetworkChanges(
      const Context& ctx);

  // ---- quota exhaustion and recovery (quota/quota_recovery.cc) ------------
  // The engine's quota-exhausted handler: the connection torn down to
  // "exhausted" under op_mu, then the recovery task started.
  void HandleQuotaExhausted(int64_t left_mb, int64_t used_mb);
  // intent_mu held by the caller: ends any recovery.
  void InvalidateQuotaRecovery();
  // op_mu and intent_mu held: a new recovery context and its generation,
  // the one before cancelled.
  std::pair<Context, uint64_t> BeginQuotaRecovery();
  // The recovery of `generation` with `ctx` is still the one to act.
  bool QuotaRecoveryCurrent(const Context& ctx, uint64_t generation);
  // The recovery's end; `keep` leaves its context to the connection it
  // made.
  void FinishQuotaRecovery(uint64_t generation, bool keep);
  void StartQuotaRecovery(Context ctx, uint64_t generation);
  // One check of the task; false: the recovery stops.
  struct QuotaRecoveryRun {
    int failures = 0;
    bool keep = false;
  };
  bool QuotaRecoveryCheck(const Context& ctx, uint64_t generation, QuotaRecoveryRun& run);
  // Whether a recovery's step may act: no disconnect, no cancel, current.
  bool QuotaRecoveryMayProceed(const Context& ctx, uint64_t generation);
  Error RunQuotaRecoveryUp(const Context& ctx, uint64_t generation);
  // A reconnection that lost its turn is taken down again.
  void AbortCancelledQuotaRecovery();
  // The recovery ends in "error"; the connect's own text stays.
  void FailQuotaRecovery(const Error& err);

  // ---- disconnect and the DHCP watcher (disconnect.cc) ---------------------
  void WatchDHCPAuthority(std::shared_ptr<DhcpServer> server, const Context& life);
  // With intent_mu held: the connection's context to end before a
  // teardown, none for a connected Mobile Hotspot or gateway session.
  std::shared_ptr<Canceller> TakeRuntimeCancelForDown();
  // The record after a disconnect's teardown: "error" when a Mobile
  // Hotspot or gateway teardown failed, else "off".
  void SetStatusAfterDown(const Error& torn);

  // ---- offline recovery and reset (recovery/controller_recovery.cc) -------
  // One recovery run with its step events, "overall" and an upload asked.
  Error RunOfflineRecovery();
  // Before a connect, op_mu held: a pending failure retried twice
  // (counted), then one automatic reset, then refused.
  Error EnsureOfflineRecoveryLocked();
  Error RetryOfflineRecoveryLocked(bool count_failures);
  Error ResetOfflineRecoveryLocked();
  Error ResetOfflineRecoveryJournals(const RecoveryStepObserver& observe);
  // Nothing pending, the record "off".
  void ClearOfflineRecovery();
  void EmitOfflineRecoveryStep(std::string_view step, const Error& err);
  void EmitOfflineRecoveryResetStep(std::string_view step, const Error& err);
  // One step's event: "ok", or "fail" with `failure_code` and the
  // redacted error.
  void EmitRecoveryStepEvent(std::string_view event, std::string_view failure_code,
                             std::string_view step, const Error& err);
  // The stale TUN adapters removed before a connect (recovery/preheal.cc).
  Error PrehealStaleTunBeforeUp();
  // The "foreign_tun_preflight" event of `report` (reporting/foreign_tun_event.cc).
  void EmitForeignTunPreflight(const Error& err, const winnet::ForeignTunReport& report);

  // ---- what the Mobile Hotspot and gateway attempts share (attempt/) ------
  // Each runs under op_mu. The engine's four operations: a function value a
  // test set, else the engine driver's own (engine_operations.cc).
  Result<ModernEnginePreparation> PrepareEngineModern(const Context& ctx);
  Error StartEngineModern(const Context& ctx, const ModernEnginePreparation& prepared);
  // The engine's ready gate with `check` as an extra proof; a failure
  // leaves the engine running for the caller's teardown.
  Error FinalizeEngineModern(const engine::RouteProof& check);
  // Stops the engine without a disconnect event.
  Error DownEngineModern();
  // Sets the attempt step an engine failure names; a TUN conflict first
  // asks for its route snapshot.
  void ClassifyEngineStep(const Error& err);
  // The physical route of each endpoint; a failure asks for the
  // "physical_underlay_unavailable" route snapshot (modern_routes.cc).
  Result<std::vector<modernhotspot::PhysicalRoute>> ResolveModernRoutes(
      const Context& ctx, const std::vector<IpAddress>& endpoints);
  // The one Up TUN adapter of the program (about 10 s of tries), and the
  // refusal while any adapter has its name (tun_lookup.cc).
  Result<winnet::Adapter> FindModernTUN(const Context& ctx);
  Error EnsureNoMatchingTUN(const Context& ctx);
  // False when a test replaced the TUN lookup: its adapter is not proven.
  bool ProductionTunLookup() const;
  // Route snapshots: at most one per capture phase within one connect,
  // captured and sent on a task of their own (route_snapshots.cc).
  void EmitRouteSnapshotAsync(std::string_view reason, std::string_view phase,
                              const telemetry::Extra& extra);
  bool ReserveRouteSnapshot(std::string_view phase);
  winnet::RouteSnapshotCapture CaptureRouteSnapshotNow(const Context& ctx);
  void EmitReservedRouteSnapshot(std::string_view reason, std::string_view phase,
                                 const telemetry::Extra& extra, const telemetry::EventScope& scope);
  // The snapshot of a gateway attempt whose forwarding failed.
  void EmitGatewayRouteSnapshot(const Error& err);
  // A Mobile Hotspot start that failed on the profile, the Wi-Fi adapter or
  // the capability: a hotspot snapshot with the profile wait's summary
  // (inspection_snapshot.cc).
  void EmitModernInspectionSnapshot(const Error& err);
  // Whether another VPN or TUN captures what the attempt needs; the event
  // is sent, a blocking finding is the error (foreign_tun_preflight.cc).
  winnet::ForeignTunInspection PreflightForeignTUN(const Context& ctx,
                                                   const std::vector<IpAddress>& endpoints);
  Result<std::vector<winnet::ForeignTunDestination>> ForeignTunDestinations(
      const Context& ctx, const std::vector<IpAddress>& endpoints);

  // ---- the Mobile Hotspot attempt (modern/) --------------------------------
  // Each runs under op_mu. The hotspot bring-up policy: a legacy attempt
  // for a legacy backend; else one Mobile Hotspot attempt, torn down when
  // it fails, tried once more when the TUN's profile was not there yet,
  // and in "auto" handed to the legacy attempt once its cleanup is proven
  // (bring_up.cc).
  Error BringUp(const Context& ctx);
  // The eleven steps of one Mobile Hotspot attempt (modern_attempt.cc).
  Error BringUpModernAttempt(const Context& ctx);
  // The legacy attempt through its seams (the hand-off's pre-heal first
  // when `handoff`), with its "legacy_attempt" event.
  Error RunLegacyAttempt(const Context& ctx, bool handoff);
  // Undoes the attempt in order and stops at the first failure, keeping
  // what later stages would undo for the next teardown (teardown.cc).
  ModernTeardownOutcome TeardownModernAttempt(std::string_view reason);
  // Proves nothing of a torn-down attempt is left: no ownership, the
  // engine disconnected, no TUN adapter within its limit (cleanup_proof.cc).
  Error VerifyModernCleanForFallback(const Context& ctx);

  // ---- the legacy attempt and the common teardown (legacy/) ----------------
  // Each runs under op_mu. The hosted network joined to the TUN by the
  // bypass router and the program's DHCP server, or by sharing when built
  // with VX_USE_ICS; a failure from the engine's start on is torn down
  // before it returns (legacy_attempt.cc).
  Error BringUpLegacyAttempt(const Context& ctx);
  Error BringUpLegacySteps(const Context& ctx);
  // What a legacy failure from the engine's start on returns: the step's
  // error (or the cancellation) joined with its teardown's.
  Error TearDownLegacyFailure(const Error& step_err, std::string_view reason, bool cancelled);
  // What an earlier run or backend left, cleaned up: one try, or up to
  // the hand-off's tries (legacy_preheal.cc).
  Error PrehealLegacyResidue(const Context& ctx, bool handoff);
  // The journaled start of the hosted network with its retries; the time
  // of the last start command (hotspot_start.cc).
  std::pair<SteadyTime, Error> StartLegacyHotspotOwnedWithRetry(const Context& ctx);
  LegacyFailureFields LegacyHotspotFailureFields(const Error& err);
  // The hosted network joined to the TUN (bypass.cc, ics_binding.cc).
  Error BringUpBypass(const Context& ctx);
  Error BindICS(const Context& ctx, const winnet::Adapter& tun, const winnet::Adapter& hotspot);
  // The common teardown: a gateway connection's and a Mobile Hotspot
  // attempt's own, else the legacy undo (teardown.cc).
  Error Teardown(std::string_view reason);
  Error TeardownLegacy(std::string_view reason);
  // The runtime-ownership journal and the residue clean-up in their
  // context forms where the manager has them.
  Error PrepareRuntimeOwnershipNow(const Context& ctx);
  Error CleanupRuntimeResidueNow(const Context& ctx);

  // ---- device funnel (funnel/lifecycle.cc) ---------------------------------
  // A hotspot attempt's tracker, replacing (and closing) the one before;
  // none without a factory or when it fails.
  std::shared_ptr<DeviceFunnelTracker> BeginDeviceFunnelLifecycle();
  // Stops the sampler, forgets the tracker and the client cache, then
  // closes the tracker within its limit.
  void CloseDeviceFunnel(bool emit_leave);
  // Samples the hotspot's peers for `tracker` while it is the current
  // attempt's, on a context derived from `ctx`.
  void StartDeviceFunnelSampler(const Context& ctx,
                                const std::shared_ptr<DeviceFunnelTracker>& tracker);
  // Ends the sampler and waits for it (not for its query task). Never
  // under mu.
  void StopDeviceFunnelSampler();

  // ---- terminal telemetry (reporting/terminal_telemetry.cc) ---------------
  // True when this call sent the terminal event. `close_attempt` false
  // leaves the attempt's closing event to the caller.
  bool EmitWiFiReady(bool close_attempt = true);
  void EmitWiFiFailed(const Error& err);
  void EmitWiFiCancelled(const Error& err);
  void EmitCompatibilityPreflight(std::string_view code);
  void FlushTerminalTelemetry();
  void EnsureTelemetryAttempt();
  // The token fetch (reporting/telemetry_prime.cc).
  void StartTelemetryPrime();
  void CancelTelemetryPrime();

  // ---- attempt events (reporting/attempt_events.cc) -----------------------
  // Starts a new attempt of `backend`: generation, per-attempt state, a new
  // telemetry session, "wifi_attempt_start", the system profile and the
  // controller event.
  void BeginAttempt(std::string_view backend);
  // The attempt's closing controller event, once per generation; with the
  // modern backend its diagnostic records before it.
  void FinishAttemptEvent(std::string_view outcome, std::string_view reason, const Error& err);
  void EmitControllerOperation(std::string_view operation, std::string_view outcome,
                               std::string_view reason, const Error& err, SteadyTime started);
  void EmitControllerAttemptEvent(const ControllerAttemptEvent& event);
  // Sets the attempt step and the status step together.
  void SetAttemptStep(std::string_view step);
  // The redacted text of `err` with the hotspot's name and passphrase as
  // known secrets.
  std::string SafeDiagnosticError(const Error& err) const;

  // ---- Mobile Hotspot diagnostics (reporting/modern_diagnostics.cc) -------
  void EmitModernStartV2(const Error& err, const std::vector<modernhotspot::Diagnostic>& records,
                         const ControllerAttemptEvent& event);
  void EmitModernStartPreV2(std::string_view code, const modernhotspot::WinRTOperationTrace& trace,
                            const ModernProfileSummary& summary);
  void EmitModernCleanupV2(const Error& err, const modernhotspot::WinRTOperationCleanup& cleanup);

  // ---- Windows diagnostics snapshots (reporting/diagnostic_snapshots.cc) --
  void EmitSystemProfileOnce(std::string_view session);
  void EmitHotspotSnapshot(std::string_view phase, std::string_view result,
                           int64_t appeared_after_ms);
  void EmitHotspotSnapshotAsync(std::string_view phase, std::string_view timing,
                                std::string_view result, int64_t appeared_after_ms);
  void EmitHotspotSnapshotAsyncExtra(std::string_view phase, std::string_view timing,
                                     std::string_view result, int64_t appeared_after_ms,
                                     const telemetry::Extra& extra);
  winnet::DiagnosticSnapshot CaptureDiagnosticSnapshot(const Context& ctx, std::string_view phase,
                                                       int64_t appeared_after_ms,
                                                       bool include_system);
  void CacheDiagnosticAdapters(const std::vector<winnet::Adapter>& adapters);

  Options opts_;
  std::shared_ptr<ControllerLocks> locks_;
  ThreadOwnedMutex& op_mu_;
  ThreadOwnedMutex& intent_mu_;
  ThreadOwnedMutex& mu_;
  ThreadOwnedMutex& recovery_mu_;

  // Configuration, fixed after construction.
  BackendMode backend_mode_;
  Error backend_config_err_;
  bool use_ics_ = false;
  bool modern_telemetry_v2_ = false;

  // Collaborators, fixed after construction. The engine driver goes after
  // the tasks (declared before them).
  std::shared_ptr<winnet::Manager> m_;
  std::shared_ptr<winnet::GatewayManager> gateway_ops_;
  std::unique_ptr<engine::Engine> eng_;
  telemetry::Reporter tel_;
  std::shared_ptr<ModernControllerBackend> modern_;
  std::shared_ptr<ModernControllerBackend> gateway_pins_;
  Error gateway_config_err_;

  // Tunables, set at construction.
  SteadyDuration recovery_every_ = kRecoveryEvery;
  SteadyDuration device_sample_every_ = kDeviceSampleEvery;
  SteadyDuration modern_retry_delay_ = kModernRetryDelay;
  int legacy_handoff_preheal_attempts_ = kLegacyHandoffPrehealAttempts;
  SteadyDuration legacy_handoff_preheal_delay_ = kLegacyHandoffPrehealDelay;
  int legacy_hotspot_start_attempts_ = kLegacyHotspotStartAttempts;
  SteadyDuration legacy_hotspot_start_delay_ = kLegacyHotspotStartDelay;

  // Function values set at construction.
  ControllerSteps steps_;
  std::function<Error(const Context& ctx, uint64_t generation)> recover_up_;
  std::function<Result<std::pair<int64_t, int64_t>>()> sync_quota_;
  RecoverOfflineFunc recover_offline_;
  RecoverOfflineDetailedFunc recover_offline_detailed_;
  RecoverOfflineDetailedFunc reset_offline_detailed_;
  std::function<winnet::StaleTunCleanup(std::string_view prefix)> pre_up_stale_tun_;
  std::function<Result<std::shared_ptr<winnet::NetworkChangeSubscription>>(const Context&)>
      gateway_network_subscribe_;
  std::function<Result<winnet::WiFiHardwareInventory>()> gateway_wifi_probe_;
  std::function<int(std::string_view prefix)> count_clients_;
  DeviceFunnelFactory device_funnel_factory_;
  DevicePeerQuery device_peer_query_;
  PeerSampleTicksFactory device_sample_ticks_;

  // ---- guarded by intent_mu_ -----------------------------------------------
  std::shared_ptr<Canceller> up_cancel_;
  std::shared_ptr<Canceller> runtime_cancel_;
  bool cancel_requested_ = false;
  bool down_active_ = false;
  uint32_t down_waiters_ = 0;
  uint64_t down_epoch_ = 0;

  // ---- guarded by recovery_mu_ ----------------------------------------------
  std::shared_ptr<Canceller> quota_recovery_cancel_;
  uint64_t recovery_generation_ = 0;

  // ---- guarded by mu_ -------------------------------------------------------
  // The record and the client cache.
  wifi::Status st_;
  bool torn_ = false;
  std::string attempt_step_;
  int clients_n_ = 0;
  SteadyTime clients_at_{};
  ConnectionMode configured_mode_ = ConnectionMode(kModeAuto);
  ConnectionMode active_mode_;
  // The attempt.
  AttemptBackend active_backend_;
  uint64_t attempt_generation_ = 0;
  SteadyTime attempt_started_{};
  bool attempt_terminal_ = false;
  // Offline recovery.
  Error offline_recovery_err_;
  int offline_recovery_failures_ = 0;
  bool offline_recovery_auto_reset_attempted_ = false;
  // Diagnostics.
  std::vector<winnet::Adapter> diag_adapters_;
  bool diag_adapters_observed_ = false;
  std::string route_snapshot_attempt_;
  std::set<std::string, std::less<>> route_snapshot_phases_seen_;
  std::string diagnostic_profile_session_;
  DoneSignal diagnostic_profile_done_;
  DoneSignal telemetry_prime_done_;
  std::shared_ptr<Canceller> telemetry_prime_cancel_;
  // Device funnel.
  std::shared_ptr<DeviceFunnelTracker> device_funnel_;
  std::shared_ptr<Canceller> device_sampler_cancel_;
  DoneSignal device_sampler_done_;
  // The DHCP server of the current legacy attempt.
  std::shared_ptr<DhcpServer> dhcp_;
  // Legacy attempt.
  uint32_t hotspot_idx_ = 0;
  uint32_t tun_idx_ = 0;
  bool runtime_owned_ = false;
  bool hotspot_command_attempted_ = false;
  bool hotspot_owned_ = false;
  bool bypass_attempted_ = false;
  bool ics_owned_ = false;
  std::string ics_public_guid_;
  std::string ics_private_guid_;
  int legacy_hotspot_start_attempted_ = 0;
  // Modern attempt.
  std::shared_ptr<ModernPreparedAttempt> modern_prepared_;
  std::shared_ptr<ModernControllerSession> modern_session_;
  bool modern_engine_touched_ = false;
  bool modern_start_called_ = false;
  bool modern_recovery_failed_ = false;
  std::optional<modernhotspot::WinRTOperationTrace> modern_operation_trace_;
  // Gateway attempt.
  std::shared_ptr<ModernPreparedAttempt> gateway_prepared_;
  bool gateway_engine_touched_ = false;
  bool gateway_router_owned_ = false;
  bool gateway_cleanup_blocked_ = false;
  winnet::GatewayPreflight gateway_preflight_;
  bool gateway_preflight_primed_ = false;
  std::vector<IpAddress> gateway_candidates_;
  std::vector<IpAddress> gateway_issued_;
  int gateway_candidate_ = 0;
  // The gateway IPv6 watch.
  std::shared_ptr<winnet::NetworkChangeSubscription> gateway_ipv6_watch_;
  std::shared_ptr<Canceller> gateway_ipv6_watch_cancel_;
  DoneSignal gateway_ipv6_watch_done_;
  bool gateway_ipv6_watch_active_ = false;
  bool gateway_ipv6_blocked_ = false;
  uint64_t gateway_ipv6_generation_ = 0;
  std::string gateway_ipv6_fallback_reason_;
  std::string gateway_ipv6_wifi_state_;

  // Last: stopped and joined first when the controller goes.
  TaskGroup tasks_;
};

}  // namespace vx::wifi
