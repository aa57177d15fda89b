/*
 * Replaces the zero, negative or empty settings of an Options by production defaults, in place.
 * Fill passes texts and durations through the two Default overloads, which leave a usable value
 * alone, then supplies the absent functions and objects. Order matters at the end: the default
 * node selector copies the console sink, so the console is filled before it.
 */
#include "engine/options.h"

#include "base/ticker.h"
#include "engine/system_network.h"
#include "telemetry/console.h"

namespace vx::engine {
namespace {

void Default(std::string& value, std::string_view fallback) {
  if (value.empty()) value = fallback;
}

// A period or limit of zero takes its default; so does a negative one,
// which no ticker or deadline could honour.
void Default(SteadyDuration& value, SteadyDuration fallback) {
  if (value <= SteadyDuration::zero()) value = fallback;
}

}  // namespace

void Options::Fill() {
  Default(config_path, kDefaultConfigPath);
  Default(mode, kModeEngine);
  Default(clash_api, kDefaultClashAPI);
  Default(ureport_every, kDefaultUreportEvery);
  Default(sync_every, kDefaultSyncEvery);
  Default(limits.clash_read_timeout, kClashReadTimeout);
  Default(limits.status_read_budget, kStatusReadBudget);
  Default(limits.final_report_timeout, kFinalReportTimeout);
  Default(limits.reporter_close_timeout, kReporterCloseTimeout);
  Default(limits.port_probe_timeout, kPortProbeTimeout);
  // Judged one by one: waits of 0, 1 and 0 seconds become 3, 1 and 8.
  for (size_t i = 0; i < limits.tun_retry_waits.size(); ++i) {
    Default(limits.tun_retry_waits[i], kTunRetryWaits[i]);
  }
  if (!config_reader) config_reader = EmbeddedConfigOutline;
  // With one of the two functions set, the other stays absent and names nothing.
  if (!node_naming.config_generation_id && !node_naming.physical_node) {
    node_naming = FailoverNodeNaming();
  }
  if (!proxy_engine) proxy_engine = EmbeddedProxyEngine();
  if (!network) network = winnet::New();
  if (!tun_retry_wait)
    tun_retry_wait = [](const Context& ctx, SteadyDuration d) { return SleepFor(ctx, d); };
  if (!endpoint_resolver) endpoint_resolver = SystemEndpointResolver();
  if (!loopback_ports) loopback_ports = SystemLoopbackPorts();
  if (!console) console = [](std::string_view line) { telemetry::PrintConsoleLine(line); };
  if (!node_selector) {
    // The sink expects the line feed within the line, so it is added here.
    node_selector = FailoverNodeSelector(
        failover, [sink = console](std::string_view line) { sink(std::string(line) + "\n"); });
  }
}

}  // namespace vx::engine
