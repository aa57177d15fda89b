// What an Engine is built with: the caller's settings, filled with their
// defaults, and the limits and seams that have production defaults.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "billing/client.h"
#include "engine/node_selection.h"
#include "engine/prepare/loopback_ports.h"
#include "engine/prepare/proxy_config_outline.h"
#include "engine/proxy_instance.h"
#include "telemetry/reporter.h"
#include "winnet/manager.h"

namespace vx::engine {

inline constexpr std::string_view kDefaultConfigPath = "/config/engine";
inline constexpr std::string_view kModeEngine = "engine";
inline constexpr std::string_view kModeWifi = "wifi";
inline constexpr std::string_view kDefaultClashAPI = "127.0.0.1:9090";
inline constexpr SteadyDuration kDefaultUreportEvery = std::chrono::seconds(60);
inline constexpr SteadyDuration kDefaultSyncEvery = std::chrono::seconds(30);

// Whole-exchange limit of one read of the proxy engine's local API.
inline constexpr SteadyDuration kClashReadTimeout = std::chrono::seconds(12);
// Both local API reads of one Status together: the controller and the
// page poll it, and a stuck proxy engine must not hold a poll for long.
inline constexpr SteadyDuration kStatusReadBudget = std::chrono::seconds(2);
// The usage report a down still sends.
inline constexpr SteadyDuration kFinalReportTimeout = std::chrono::seconds(2);
// Closing the reporter at the end of Run.
inline constexpr SteadyDuration kReporterCloseTimeout = std::chrono::seconds(3);
// The probe that tells whether the local API's port is taken.
inline constexpr SteadyDuration kPortProbeTimeout = std::chrono::milliseconds(500);

// The waits after the first three TUN collisions of a dataplane start; the
// fourth ends it.
inline constexpr std::array<SteadyDuration, 3> kTunRetryWaits = {
    std::chrono::seconds(3), std::chrono::seconds(5), std::chrono::seconds(8)};

// What a name look-up brought: addresses can come together with an error.
struct LookupResult {
  std::vector<IpAddress> addresses;
  Error error;
};

// Resolves the host names of the proxy servers. `network` is "ip" (both
// families). Called from the connect's task; may be shared.
class ProxyEndpointResolver {
 public:
  virtual ~ProxyEndpointResolver() = default;
  virtual LookupResult LookupNetIP(const Context& ctx, std::string_view network,
                                   std::string_view host) = 0;
};

// Each is a named default; a zero or negative value takes it.
struct Limits {
  SteadyDuration clash_read_timeout = kClashReadTimeout;
  SteadyDuration status_read_budget = kStatusReadBudget;
  SteadyDuration final_report_timeout = kFinalReportTimeout;
  SteadyDuration reporter_close_timeout = kReporterCloseTimeout;
  SteadyDuration port_probe_timeout = kPortProbeTimeout;
  std::array<SteadyDuration, 3> tun_retry_waits = kTunRetryWaits;
};

// Receives every console line of the engine, "[engine] " and the final
// line feed included. Called from any of the engine's tasks.
using ConsoleSink = std::function<void(std::string_view line)>;

class Engine;
class Prepared;

// The two halves of a connect, replaceable so that a half can be driven
// on its own. Absent: the engine's own.
using PrepareStep =
    std::function<Result<std::shared_ptr<Prepared>>(Engine&, const Context&, bool new_session)>;
using StartStep = std::function<Error(Engine&, const Context&, std::shared_ptr<Prepared>)>;
struct Steps {
  PrepareStep prepare;
  StartStep start_prepared;
};

struct Options {
  std::string server;       // the service's base URL
  std::string config_path;  // default kDefaultConfigPath
  std::string machine_id;
  std::string version;  // "1.9.12"; sent to the service, kept in the pending-usage file
  std::string build_commit;
  std::string build_time;
  std::string locale;
  std::string mode;  // kModeEngine (default) or kModeWifi
  // host:port of the proxy engine's local API; rewritten (under the
  // engine's lock) each time a dataplane starts.
  std::string clash_api;
  SteadyDuration ureport_every{};
  SteadyDuration sync_every{};
  bool defer_ready_gate = false;
  bool config_telemetry_v2 = false;
  // Absent: the system's resolver.
  std::shared_ptr<ProxyEndpointResolver> endpoint_resolver;

  // Production defaults below; tools and tests override them.
  Limits limits;
  // Absent: standard output.
  ConsoleSink console;
  // Handed to the reporter New makes.
  telemetry::ReporterOptions reporter;
  // Handed to every service client the engine makes.
  billing::ClientOptions client;
  // The proxy engine's configuration reader; absent: the embedded proxy
  // engine's.
  ProxyConfigReader config_reader;
  // How configurations and nodes are named in telemetry and selection;
  // absent (both functions): node selection's.
  NodeNaming node_naming;
  // The limits and periods of node selection.
  failover::ManagerOptions failover;
  // Makes the node selection of each started proxy engine; absent: node
  // selection's own, with `failover` and its lines on the console.
  NodeSelectorFactory node_selector;
  // Absent: the embedded proxy engine.
  std::shared_ptr<ProxyEngineLibrary> proxy_engine;
  // The Windows network control (TUN lookup, route proof, stale-TUN
  // removal); absent: a new manager.
  std::shared_ptr<winnet::Manager> network;
  // Waits out one of limits.tun_retry_waits, or fails when `ctx` ends
  // first; absent: a sleep on `ctx`.
  std::function<Error(const Context& ctx, SteadyDuration wait)> tun_retry_wait;
  // Absent: the system's.
  std::shared_ptr<LoopbackPorts> loopback_ports;
  Steps steps;

  // Replaces every zero (or empty) setting by its default.
  void Fill();
};

}  // namespace vx::engine
