// What the controller is built with: the entry point's settings, filled
// with their defaults and three environment variables, and the seams
// tests replace (the network manager, the backends, the offline recovery,
// clocks and periods).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "engine/node_selection.h"
#include "engine/options.h"
#include "telemetry/reporter.h"
#include "wifi/attempt/engine_preparation.h"
#include "wifi/controller/controller_locks.h"
#include "wifi/controller/modes.h"
#include "wifi/funnel/peer_sampler.h"
#include "wifi/modern/backend_interfaces.h"
#include "wifi/modern/pin_failure.h"
#include "winnet/changes/network_change_subscription.h"
#include "winnet/diagnostics/hotspot_diagnostics.h"
#include "winnet/diagnostics/route_snapshot.h"
#include "winnet/manager.h"
#include "winnet/tun/foreign_tun.h"
#include "winnet/underlay/physical_underlay_selection.h"
#include "winnet/wifi_hardware.h"

namespace vx::wifi {

inline constexpr std::string_view kDefaultSSID = "quest";
inline constexpr std::string_view kDefaultTunPrefix = "vudud";
inline constexpr std::string_view kDefaultHotspotMatch = "Hosted Network";
// The PC's address on the legacy hotspot's network.
inline constexpr std::string_view kHotspotGateway = "192.168.137.1";

// The hotspot passphrase an empty one becomes (the build setting
// VX_HOTSPOT_DEFAULT_PASS).
std::string_view DefaultPassphrase();

// The environment variables the controller reads.
inline constexpr std::string_view kEnvWifiBackend = "VX_WIFI_BACKEND";
inline constexpr std::string_view kEnvWifiTelemetryV2 = "VX_WIFI_TELEMETRY_V2";
inline constexpr std::string_view kEnvUseICS = "VX_USE_ICS";
// A switch variable is on only when it is exactly this text.
inline constexpr std::string_view kSwitchOn = "1";
bool EnvironmentSwitch(std::string_view name);

// The periods of the controller's own tasks and bounds of its reads.
inline constexpr SteadyDuration kQuotaWatchEvery = std::chrono::seconds(60);
inline constexpr SteadyDuration kRecoveryEvery = std::chrono::seconds(30);
inline constexpr SteadyDuration kClientsRecountAfter = std::chrono::seconds(3);
inline constexpr SteadyDuration kClientsQueryTimeout = std::chrono::seconds(2);
inline constexpr SteadyDuration kDeviceSampleEvery = std::chrono::seconds(3);
inline constexpr SteadyDuration kModernRetryDelay = std::chrono::seconds(2);
inline constexpr SteadyDuration kLegacyHandoffPrehealDelay = std::chrono::milliseconds(500);
inline constexpr SteadyDuration kLegacyHotspotStartDelay = std::chrono::milliseconds(500);
inline constexpr int kLegacyHandoffPrehealAttempts = 30;
inline constexpr int kLegacyHotspotStartAttempts = 3;

// The whole offline recovery (and its form that reports each step), as
// the controller runs it at construction and before connects.
using RecoverOfflineFunc = std::function<Error()>;
// Called with each step's name and its result.
using RecoveryStepObserver = std::function<void(std::string_view step, const Error& err)>;
using RecoverOfflineDetailedFunc = std::function<Error(const RecoveryStepObserver& observe)>;

// Makes one of the two modern backends; called at construction.
using ModernBackendFactory = std::function<Result<std::shared_ptr<ModernControllerBackend>>()>;

// Replaces the Windows diagnostics capture (context, capture phase,
// hosted-network match text, appearance milliseconds, with the system
// profile).
using CaptureDiagnosticsFunc = std::function<winnet::DiagnosticSnapshot(
    const Context& ctx, std::string_view phase, std::string_view match, int64_t appeared_after_ms,
    bool include_system)>;

// What the Wi-Fi hardware probe saw before a Mobile Hotspot attempt.
struct ModernHardwareProbeResult {
  // Physical Wi-Fi adapters Windows network control found.
  int physical_count = 0;
  // Wi-Fi adapters the Windows Runtime lists, and its access state name.
  int winrt_count = 0;
  std::string winrt_access;
  // The probe could not finish; the counts are then not used.
  Error error;
};

// What the legacy attempt's failure says: its code, how many tries the
// failing step made and the phase of a failed residue probe.
struct LegacyFailureFields {
  std::string code;
  int attempt_count = 0;
  std::string probe_phase;
};

class DeviceFunnelTracker;
class DhcpServer;

// What the Mobile Hotspot teardown did: whether this call stopped the
// hotspot, and its failure.
struct ModernTeardownOutcome {
  Error error;
  bool hotspot_stopped = false;
};

// The operations of a Mobile Hotspot or gateway attempt a test replaces;
// each absent one is the production operation. A set TUN lookup also
// turns off what only real adapters pass: the stale-TUN preflight passes
// at once, the TUN's identity is not proven (the start is given LUID 0)
// and the cleanup proof ends after its ownership check. A set engine stop
// makes the cleanup proof skip the engine's state.
struct AttemptOperations {
  std::function<Result<ModernEnginePreparation>(const Context& ctx)> prepare_engine;
  std::function<Error(const Context& ctx, const ModernEnginePreparation& prepared)> start_engine;
  std::function<Error(const engine::RouteProof& check)> finalize_engine;
  std::function<Error()> down_engine;
  std::function<Result<std::vector<modernhotspot::PhysicalRoute>>(
      const Context& ctx, const std::vector<IpAddress>& endpoints)>
      resolve_routes;
  std::function<Result<winnet::PhysicalUnderlaySelection>(const Context& ctx,
                                                          const IpAddress& endpoint)>
      resolve_underlay;
  std::function<winnet::ForeignTunInspection(
      const Context& ctx, std::span<const winnet::ForeignTunDestination> destinations)>
      foreign_tun_inspect;
  std::function<Result<winnet::Adapter>(const Context& ctx)> find_tun;
  InterfaceKindProbe interface_kind_probe;
};

// The parts of a connect that other parts of the controller do. Each
// absent one has the default its comment names.
struct ControllerSteps {
  // The hotspot bring-up (Mobile Hotspot or legacy; absent: the
  // controller's policy) and gateway mode's (absent: a failure).
  std::function<Error(const Context& ctx)> bring_up;
  std::function<Error(const Context& ctx)> bring_up_gateway;
  // The common teardown with its reason word; absent: nothing to undo.
  std::function<Error(std::string_view reason)> teardown;
  // The gateway fallback preflight: the reason and the physical Wi-Fi
  // state ("present", "unknown" or "absent"); absent: the controller's.
  std::function<Error(const Context& ctx, std::string_view reason, std::string_view wifi_state)>
      preflight_gateway_fallback;
  // Before a connect: the pending offline recovery failure retried or
  // escalated, and stale TUN adapters removed (absent: the controller's
  // own).
  std::function<Error()> ensure_offline_recovery;
  std::function<Error()> preheal_stale_tun;
  // The Wi-Fi hardware before a Mobile Hotspot attempt; absent: Windows'.
  std::function<ModernHardwareProbeResult(const Context& ctx)> modern_hardware_probe;
  // The legacy attempt (also what a Mobile Hotspot attempt falls back to)
  // and the residue pre-heal of that hand-off, run before it.
  std::function<Error(const Context& ctx)> bring_up_legacy;
  std::function<Error(const Context& ctx)> preheal_legacy_handoff;
  // The Mobile Hotspot attempt's teardown, which the common teardown hands
  // a modern attempt to; absent: the controller's own.
  std::function<ModernTeardownOutcome(std::string_view reason)> teardown_modern;
  // Absent: no legacy failure is recognised.
  std::function<LegacyFailureFields(const Error& err)> legacy_failure;
};

// The controller's own time limits, each a named default; tests shorten
// them.
struct ControllerLimits {
  SteadyDuration clients_query = kClientsQueryTimeout;
  SteadyDuration hardware_preflight = std::chrono::seconds(5);
  // The token fetch, and how long a disconnect waits for it once cancelled.
  SteadyDuration prime = std::chrono::seconds(5);
  SteadyDuration prime_cancel_wait = std::chrono::milliseconds(100);
  // A failed or cancelled attempt: the wait for the token fetch and the
  // system profile, then the upload.
  SteadyDuration terminal_signal_wait = std::chrono::milliseconds(100);
  SteadyDuration terminal_flush = std::chrono::seconds(3);
  // The way out: the wait for the token fetch and the system profile.
  SteadyDuration exit_signal_wait = std::chrono::milliseconds(500);
  SteadyDuration system_profile = std::chrono::seconds(5);
  SteadyDuration async_snapshot = std::chrono::milliseconds(750);
  SteadyDuration cleanup_capture = std::chrono::seconds(2);
  // One query of the peer sampler, and a device tracker's close.
  SteadyDuration device_peer_query = kDevicePeerQueryTimeout;
  SteadyDuration device_funnel_close = std::chrono::milliseconds(750);
  // A route snapshot's capture.
  SteadyDuration route_snapshot_capture = std::chrono::seconds(2);
  // The wait between the tries of the TUN lookup (20 tries).
  SteadyDuration find_tun_wait = std::chrono::milliseconds(500);
  // The wait before the one retry of a Mobile Hotspot attempt.
  SteadyDuration modern_retry_delay = kModernRetryDelay;
  // The Mobile Hotspot teardown: the stop, each status read around it, and
  // the journal's final recovery.
  SteadyDuration modern_stop = std::chrono::seconds(60);
  SteadyDuration modern_status = std::chrono::seconds(2);
  SteadyDuration modern_journal_proof = std::chrono::seconds(30);
  // How long the cleanup proof waits for the TUN to go, listing every poll.
  SteadyDuration cleanup_proof = std::chrono::seconds(5);
  SteadyDuration cleanup_proof_poll = std::chrono::milliseconds(100);
  // Gateway mode: the IPv6 watch's life, each of its rechecks and the wait
  // for a replaced watcher to end; the device detection's probe; the pins'
  // release and their final proof in a teardown.
  SteadyDuration gateway_ipv6_watch = std::chrono::minutes(15);
  SteadyDuration gateway_ipv6_recheck = std::chrono::seconds(5);
  SteadyDuration gateway_ipv6_stop_wait = std::chrono::seconds(2);
  SteadyDuration gateway_detect = std::chrono::seconds(20);
  SteadyDuration gateway_pins = std::chrono::seconds(30);
  // The legacy attempt's settings, read as the controller reads them (a
  // count of zero or less and a delay of zero take the default, a hand-off
  // count above 30 is 30), and the spacing of its TUN (10 tries) and
  // hosted-network adapter (20 listings) lookups.
  int legacy_handoff_preheal_attempts = kLegacyHandoffPrehealAttempts;
  SteadyDuration legacy_handoff_preheal_delay = kLegacyHandoffPrehealDelay;
  int legacy_hotspot_start_attempts = kLegacyHotspotStartAttempts;
  SteadyDuration legacy_hotspot_start_delay = kLegacyHotspotStartDelay;
  SteadyDuration legacy_tun_wait = std::chrono::milliseconds(500);
  SteadyDuration legacy_hotspot_adapter_wait = std::chrono::milliseconds(500);
};

// Makes the device tracker of a hotspot attempt for the reporter; an error
// leaves the attempt without one (and says so), as does none.
using DeviceFunnelFactory =
    std::function<Result<std::shared_ptr<DeviceFunnelTracker>>(const telemetry::Reporter& tel)>;

// Production defaults; tests replace what they drive.
struct ControllerSeams {
  // Absent: the controller's own. Given, checking decorators see which of
  // them the calling thread holds.
  std::shared_ptr<ControllerLocks> locks;
  // Absent: winnet::New(). The same value is the engine's network and,
  // when it also is a GatewayManager, the gateway operations.
  std::shared_ptr<winnet::Manager> network;
  // Absent: the production backends over the data folder's journals.
  ModernBackendFactory modern_backend;
  ModernBackendFactory gateway_pins_backend;
  // Absent: the production offline recovery; the detailed form is run
  // when given, else the plain one.
  RecoverOfflineFunc recover_offline;
  RecoverOfflineDetailedFunc recover_offline_detailed;
  // The reset's journal removal; absent: the production steps.
  RecoverOfflineDetailedFunc reset_offline_detailed;
  // The fresh network manager each production recovery run makes;
  // absent: winnet::New().
  std::function<std::shared_ptr<winnet::Manager>()> recovery_network;
  // The clock the client recount and attempt times run on; absent: the
  // steady clock.
  std::function<SteadyTime()> steady_now;
  // Absent: the Windows capture.
  CaptureDiagnosticsFunc capture_diagnostics;
  // The route snapshot of a failed attempt; absent: the machine's adapters
  // and IPv4 routes through the network manager.
  std::function<winnet::RouteSnapshotCapture(const Context& ctx, winnet::Manager* m)>
      capture_route_snapshot;
  AttemptOperations attempt;
  // Absent: the legacy hotspot's peers or its ARP entries.
  std::function<int(std::string_view prefix)> count_clients;
  // Absent: the production tracker over the machine's device salt, the
  // authenticated-peer query and ticks on the steady clock.
  DeviceFunnelFactory device_funnel_factory;
  DevicePeerQuery device_peer_query;
  PeerSampleTicksFactory device_sample_ticks;
  SteadyDuration device_sample_every = kDeviceSampleEvery;
  SteadyDuration quota_watch_every = kQuotaWatchEvery;
  // The quota recovery: the time between its checks, one quota sync
  // (absent: the engine's) and the reconnection (absent: the connect in
  // its quota-recovery form).
  SteadyDuration recovery_every = kRecoveryEvery;
  std::function<Result<std::pair<int64_t, int64_t>>()> sync_quota;
  std::function<Error(const Context& ctx, uint64_t generation)> recover_up;
  // Gateway mode's network-change subscription and Wi-Fi hardware count;
  // absent: Windows'.
  winnet::NetworkChangeSubscriber gateway_network_subscribe;
  std::function<Result<winnet::WiFiHardwareInventory>()> gateway_wifi_probe;
  // Console lines of the controller, "[wifi] " and the line feed included;
  // absent: standard output.
  std::function<void(std::string_view line)> console;
  // Told each attempt step right after it is set, on the attempt's own
  // task and outside mu (one that waits holds the attempt at that step);
  // absent: nobody.
  std::function<void(std::string_view step)> attempt_step;
  // Makes the legacy attempt's DHCP server around its active-sharing
  // probe; absent: one with the server's own limits.
  std::function<std::shared_ptr<DhcpServer>(std::function<Result<bool>(const Context&)>)>
      dhcp_server;
  ControllerSteps steps;
  ControllerLimits limits;
};

struct Options {
  // Handed to the engine driver; the controller sets mode, deferred gate,
  // the configuration telemetry switch and the network manager.
  engine::Options engine;
  std::string ssid;
  std::string pass;
  BackendMode backend_mode;
  bool modern_telemetry_v2 = false;
  std::string tun_prefix;
  std::string hotspot_match;
  ControllerSeams seams;

  // Applies the defaults in place: empty SSID, passphrase, TUN prefix and
  // hotspot match take theirs; a blank backend mode takes VX_WIFI_BACKEND
  // (trimmed, lower-cased) or "auto"; VX_WIFI_TELEMETRY_V2 of exactly "1"
  // turns the V2 telemetry on (a caller's true stays).
  void Fill();
};

}  // namespace vx::wifi
