// Shared helpers of the funnel tests: UI identifiers, valid attribute maps
// and a look at the reporter's funnel lists.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/funnel/funnel_event.h"
#include "telemetry/reporter_fixture.h"

namespace vx::telemetry {

// A distinct 64-hex UI event identifier per `n`.
inline std::string UIId(int n) {
  char id[65];
  std::snprintf(id, sizeof id, "%064x", n + 0x1000);
  return id;
}

inline nlohmann::json ConnectClicked() { return {{"screen", "off"}, {"left_bucket", "zero"}}; }
inline nlohmann::json FailurePresented() {
  return {{"screen", "error"},
          {"failure_code", "start_failed"},
          {"failure_class", "transient"},
          {"retryable", 1},
          {"next_action", "recheck"}};
}
inline nlohmann::json WifiReady() { return {{"backend", "legacy_hosted_network"}}; }
inline nlohmann::json AppExited() {
  return {{"last_screen", "support"}, {"terminal_stage", "unknown"}, {"uptime_bucket", "unknown"}};
}
inline nlohmann::json CountChanged() { return {{"previous_count", 0}, {"client_count", 1}}; }
inline nlohmann::json Joined() { return {{"source", "dhcp_ack"}, {"join_latency_ms", 0}}; }

// A valid "wifi_ready" record of the test identity's machine and version;
// `n` makes its identifier distinct.
inline QueuedFunnelEvent SampleFunnelRecord(int n) {
  QueuedFunnelEvent r;
  r.machine_id = "m-0001";
  r.version = "1.9.12";
  r.event.event_id = UIId(n);
  r.event.event_name = "wifi_ready";
  r.event.event_at = kFixedUnixMillis + n;
  r.event.app_session = "fedcba9876543210";
  r.event.attempt_session = "0123456789abcdef";
  r.event.attributes = WifiReady();
  return r;
}

inline FunnelQueue SampleFunnelRecords(int from, int count) {
  FunnelQueue out;
  for (int i = 0; i < count; ++i) out.push_back(SampleFunnelRecord(from + i));
  return out;
}

// The reporter's funnel send queue and spool list, as of now.
inline std::vector<QueuedFunnelEvent> Queued(const Reporter& r) {
  ReporterCore& core = ReporterTestPeer::Core(r);
  std::lock_guard lock(core.mu);
  return {core.funnel.buf.begin(), core.funnel.buf.end()};
}
inline std::vector<QueuedFunnelEvent> FunnelSpooled(const Reporter& r) {
  ReporterCore& core = ReporterTestPeer::Core(r);
  std::lock_guard lock(core.mu);
  return {core.funnel.spool.begin(), core.funnel.spool.end()};
}
inline std::vector<std::string> Names(const std::vector<QueuedFunnelEvent>& records) {
  std::vector<std::string> out;
  for (const auto& q : records) out.push_back(q.event.event_name);
  return out;
}

using FunnelTest = ReporterTest;

}  // namespace vx::telemetry
