/*
 * Puts the controller together, supplies the working default for each replaceable step, and runs
 * the idle quota check. Construction wires the network manager, the engine and the backends first,
 * then binds the steps, runs the offline recovery and starts the quota task last. A failure on the
 * way goes into error fields, and construction carries on. The same offline recovery error later
 * keeps the quota task from syncing. Destruction goes the other way: tasks end first, then the
 * engine they call.
 */
#include "wifi/controller/controller.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "wifi/modern/hardware_probe.h"
#include "wifi/modern/production_backend.h"
#include "wifi/recovery/offline_recovery.h"
#include "winnet/legacy/hosted_network_peers.h"

namespace vx::wifi {

// The constructor only sets up the options and locks; Build does the rest on the finished heap
// object, because the callbacks it stores keep `this`. The address must therefore stay the same
// for the controller's life.
std::unique_ptr<Controller> Controller::New(Options options) {
  std::unique_ptr<Controller> c(new Controller(std::move(options)));
  c->Build();
  return c;
}

// The four mutex members are references into *locks_, so locks_ has to be declared, and so
// initialized, before them. Locks passed in through the seams are shared with whoever supplied
// them.
Controller::Controller(Options options)
    : opts_(std::move(options)),
      locks_(opts_.seams.locks ? opts_.seams.locks : std::make_shared<ControllerLocks>()),
      op_mu_(locks_->op_mu),
      intent_mu_(locks_->intent_mu),
      mu_(locks_->mu),
      recovery_mu_(locks_->recovery_mu) {}

Controller::~Controller() {
  // The quota task calls eng_, so it has to be joined before eng_ is reset.
  tasks_.Stop();
  // The engine's own tasks (a quota-exhausted handler among them) end
  // while everything they may reach is still here.
  eng_.reset();
}

void Controller::Build() {
  opts_.Fill();

  // The manager first: the engine driver works on the same one.
  m_ = opts_.seams.network ? opts_.seams.network : winnet::New();
  // These engine options are set before Engine::New reads them and replace what the caller put
  // there.
  opts_.engine.mode = engine::kModeWifi;
  // The flag can only switch this on: when it is false, the caller's own engine setting stays.
  if (opts_.modern_telemetry_v2) opts_.engine.config_telemetry_v2 = true;
  opts_.engine.defer_ready_gate = true;
  opts_.engine.network = m_;
  eng_ = engine::Engine::New(opts_.engine);
  tel_ = eng_->Telemetry();

  use_ics_ = EnvironmentSwitch(kEnvUseICS);
  backend_mode_ = NormalizeBackendMode(opts_.backend_mode);
  modern_telemetry_v2_ = opts_.modern_telemetry_v2;

  // The record is written without mu_ here, since the controller has not been handed out and its
  // quota task starts only at the end of Build.
  st_.version = opts_.engine.version;
  st_.machine_id = opts_.engine.machine_id;
  st_.ssid = opts_.ssid;
  st_.pass = opts_.pass;
  st_.state = kStateOff;
  st_.gateway = kHotspotGateway;
  st_.configured_mode = kModeAuto;
  configured_mode_ = kModeAuto;

  // The cast gives null when the manager does not implement GatewayManager, so gateway_ops_ may be
  // empty.
  gateway_ops_ = std::dynamic_pointer_cast<winnet::GatewayManager>(m_);
  gateway_network_subscribe_ =
      opts_.seams.gateway_network_subscribe
          ? opts_.seams.gateway_network_subscribe
          : [](const Context& ctx) { return winnet::SubscribeNetworkChanges(ctx); };
  gateway_wifi_probe_ = opts_.seams.gateway_wifi_probe ? opts_.seams.gateway_wifi_probe : [] {
    return winnet::InspectPhysicalWiFiHardware();
  };
  // The lambda holds its own shared_ptr, which keeps the manager alive as long as the function
  // value.
  pre_up_stale_tun_ = [m = m_](std::string_view prefix) { return m->CleanupStaleTun(prefix); };
  count_clients_ = opts_.seams.count_clients
                       ? opts_.seams.count_clients
                       : [](std::string_view prefix) { return winnet::CountClients(prefix); };
  device_funnel_factory_ = opts_.seams.device_funnel_factory ? opts_.seams.device_funnel_factory
                                                             : NewProductionDeviceFunnelTracker;
  device_peer_query_ =
      opts_.seams.device_peer_query ? opts_.seams.device_peer_query : QueryAuthenticatedDevicePeers;
  device_sample_ticks_ =
      opts_.seams.device_sample_ticks ? opts_.seams.device_sample_ticks : NewSteadyPeerSampleTicks;
  device_sample_every_ = opts_.seams.device_sample_every;

  const ModernBackendFactory gateway_factory = opts_.seams.gateway_pins_backend
                                                   ? opts_.seams.gateway_pins_backend
                                                   : NewProductionGatewayPinsBackend;
  // A failure here is only kept in gateway_config_err_; the record does not turn to "error",
  // unlike with the modern backend below.
  if (auto pins = gateway_factory(); pins.ok()) {
    gateway_pins_ = std::move(*pins);
  } else {
    gateway_config_err_ = pins.error();
  }

  // There are three outcomes: an invalid mode is recorded as an error and creates no modern
  // backend, the legacy mode leaves modern_ null without an error, and any other valid mode calls
  // the modern factory.
  if (Error invalid = ValidateBackendMode(backend_mode_)) {
    backend_config_err_ = invalid;
    st_.state = kStateError;
    st_.step = "backend_config";
    st_.error = invalid.text();
  } else if (backend_mode_ != kBackendLegacy) {
    const ModernBackendFactory modern_factory = opts_.seams.modern_backend
                                                    ? opts_.seams.modern_backend
                                                    : NewProductionModernControllerBackend;
    if (auto modern = modern_factory(); modern.ok()) {
      modern_ = std::move(*modern);
    } else {
      backend_config_err_ = modern.error();
      st_.state = kStateError;
      st_.step = "modern_backend_init";
      st_.error = "初始化现代热点后端失败: " + modern.error().text();
    }
  }

  modern_retry_delay_ = opts_.seams.limits.modern_retry_delay;
  const ControllerLimits& limits = opts_.seams.limits;
  // The seam can lower this count but not raise it: 0 or -1 gives the default, and a value above
  // the default is cut back to it.
  legacy_handoff_preheal_attempts_ =
      limits.legacy_handoff_preheal_attempts <= 0
          ? kLegacyHandoffPrehealAttempts
          : std::min(limits.legacy_handoff_preheal_attempts, kLegacyHandoffPrehealAttempts);
  // Zero means "not set" and selects the default, so it cannot be used to ask for no delay.
  legacy_handoff_preheal_delay_ = limits.legacy_handoff_preheal_delay == SteadyDuration::zero()
                                      ? kLegacyHandoffPrehealDelay
                                      : limits.legacy_handoff_preheal_delay;
  // Zero or less gives the default here too, but a larger count is taken as it is, with no upper
  // limit.
  legacy_hotspot_start_attempts_ = limits.legacy_hotspot_start_attempts <= 0
                                       ? kLegacyHotspotStartAttempts
                                       : limits.legacy_hotspot_start_attempts;
  legacy_hotspot_start_delay_ = limits.legacy_hotspot_start_delay == SteadyDuration::zero()
                                    ? kLegacyHotspotStartDelay
                                    : limits.legacy_hotspot_start_delay;
  if (opts_.seams.recovery_every > SteadyDuration::zero()) {
    recovery_every_ = opts_.seams.recovery_every;
  }
  // The raw engine pointer stays valid for the quota task, which is joined before the engine is
  // destroyed.
  sync_quota_ = opts_.seams.sync_quota ? opts_.seams.sync_quota
                                       : [e = eng_.get()] { return e->SyncQuotaValues(); };
  // The quota recovery holds op_mu when it reconnects.
  recover_up_ = opts_.seams.recover_up ? opts_.seams.recover_up
                                       : [this](const Context& ctx, uint64_t generation) {
                                           return UpLocked(ctx, generation, true);
                                         };
  eng_->SetQuotaExhaustedHandler(
      [this](int64_t left_mb, int64_t used_mb) { HandleQuotaExhausted(left_mb, used_mb); });
  BindDefaultSteps();
  // Setting either seam takes both functions from the seams, so the one left unset stays empty
  // instead of running the real recovery beside a replaced one.
  if (opts_.seams.recover_offline || opts_.seams.recover_offline_detailed) {
    recover_offline_ = opts_.seams.recover_offline;
    recover_offline_detailed_ = opts_.seams.recover_offline_detailed;
  } else {
    const OfflineRecoveryEnv env{.new_manager = opts_.seams.recovery_network};
    recover_offline_ = [env] { return RecoverOfflineWithObserver({}, env); };
    recover_offline_detailed_ = [env](const RecoveryStepObserver& observe) {
      return RecoverOfflineWithObserver(observe, env);
    };
  }
  reset_offline_detailed_ = opts_.seams.reset_offline_detailed;

  // Nobody else can hold the operation lock yet; holding it keeps the
  // recovery's calls under the rule every later caller obeys.
  Error recovered;
  {
    std::lock_guard op(op_mu_);
    recovered = RunOfflineRecovery();
  }
  if (recovered) {
    // This overwrites the step and text of a backend error recorded earlier, but
    // backend_config_err_ still holds that error.
    std::lock_guard lock(mu_);
    offline_recovery_err_ = recovered;
    st_.state = kStateError;
    st_.step = "offline_recovery";
    st_.error = "恢复上次网络状态失败: " + recovered.text();
  }

  // Started last, so the task finds every member it uses already set.
  tasks_.Start([this](const Context& life) { QuotaWatch(life); });
}

// Starts from the caller's steps and fills only the empty ones, so one step can be replaced while
// the others stay real. Code that calls through steps_ gets the replacement; a direct call to the
// method would bypass it.
void Controller::BindDefaultSteps() {
  steps_ = opts_.seams.steps;
  if (!steps_.bring_up) steps_.bring_up = [this](const Context& ctx) { return BringUp(ctx); };
  if (!steps_.bring_up_gateway) {
    steps_.bring_up_gateway = [this](const Context& ctx) { return BringUpGateway(ctx); };
  }
  if (!steps_.teardown_modern) {
    steps_.teardown_modern = [this](std::string_view reason) {
      return TeardownModernAttempt(reason);
    };
  }
  if (!steps_.teardown) {
    steps_.teardown = [this](std::string_view reason) { return Teardown(reason); };
  }
  if (!steps_.bring_up_legacy) {
    steps_.bring_up_legacy = [this](const Context& ctx) { return BringUpLegacyAttempt(ctx); };
  }
  if (!steps_.preheal_legacy_handoff) {
    steps_.preheal_legacy_handoff = [this](const Context& ctx) {
      return PrehealLegacyResidue(ctx, /*handoff=*/true);
    };
  }
  if (!steps_.legacy_failure) {
    steps_.legacy_failure = [this](const Error& err) { return LegacyHotspotFailureFields(err); };
  }
  if (!steps_.modern_hardware_probe) steps_.modern_hardware_probe = InspectModernWiFiHardware;
  if (!steps_.preflight_gateway_fallback) {
    steps_.preflight_gateway_fallback = [this](const Context& ctx, std::string_view reason,
                                               std::string_view wifi_state) {
      return PreflightGatewayFallback(ctx, reason, wifi_state);
    };
  }
  // The default needs op_mu held, so callers of this step must already own it.
  if (!steps_.ensure_offline_recovery) {
    steps_.ensure_offline_recovery = [this] { return EnsureOfflineRecoveryLocked(); };
  }
  if (!steps_.preheal_stale_tun) {
    steps_.preheal_stale_tun = [this] { return PrehealStaleTunBeforeUp(); };
  }
}

// `edit` runs with mu_ held and should only touch the record: a slow call inside it would hold up
// every reader of the status.
void Controller::Set(const std::function<void(wifi::Status&)>& edit) {
  std::lock_guard lock(mu_);
  edit(st_);
}

SteadyTime Controller::Now() const {
  return opts_.seams.steady_now ? opts_.seams.steady_now() : SteadyClock::now();
}

void Controller::Print(std::string_view line) const {
  if (opts_.seams.console) {
    opts_.seams.console(line);
    return;
  }
  // A string_view need not end in a zero byte, so the length is passed. No newline is added; the
  // caller includes it in the line.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The first check runs at once and the next ones after each wait; the loop ends when Wait returns
// true. A zero or negative interval falls back to kQuotaWatchEvery.
void Controller::QuotaWatch(const Context& life) {
  const SteadyDuration every = opts_.seams.quota_watch_every > SteadyDuration::zero()
                                   ? opts_.seams.quota_watch_every
                                   : kQuotaWatchEvery;
  do {
    QuotaWatchOnce();
  } while (!life.Wait(every));
}

void Controller::QuotaWatchOnce() {
  bool pending = false;
  {
    // Only the flag is copied under mu_, so the engine calls below run without the lock.
    std::lock_guard lock(mu_);
    pending = static_cast<bool>(offline_recovery_err_);
  }
  // The sync runs only while the engine is not connected and no offline recovery failure is
  // pending. Its result is dropped, since the next round tries again.
  if (pending || eng_->Connected()) return;
  (void)sync_quota_();
}

}  // namespace vx::wifi
