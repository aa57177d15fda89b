// Which member of the proxy engine's selector carries the traffic: a
// selection proves a member by a delay test through the engine's local API
// and then a time probe through the tunnel, and switches the selector to
// the first that passes both; while connected the member is re-probed on
// a ticker, and after enough failures in a row the selection runs again.
//
//   auto m = failover::NewWithConfig(api_address, metadata.generation_id,
//                                    metadata.node_ids);
//   auto chosen = m->SelectInitial(ctx, route_proof, emit);
//   if (!chosen) ... As<failover::NoUsableNodeError>(chosen.error()) ...
//   std::jthread periodic([&](std::stop_token) { m->RunPeriodic(run_ctx, route_proof, emit); });
//
// Threads: SelectInitial and RunPeriodic of one Manager never run at the
// same time (the caller starts RunPeriodic after SelectInitial returned).
// Each returns only once every task it started has ended.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "failover/local_api.h"
#include "failover/ntp_probe.h"
#include "failover/probe_types.h"

namespace vx::failover {

// The delay tests' target, a connectivity check answering 204.
#ifndef VX_FAILOVER_DELAY_TARGET
#define VX_FAILOVER_DELAY_TARGET "https://www.gstatic.com/generate_204"
#endif
inline constexpr const char* kDefaultDelayTarget = VX_FAILOVER_DELAY_TARGET;
inline constexpr const char* kDefaultLocalApi = "127.0.0.1:9090";

// Every limit, period and count of a selection; tests shorten them.
struct ManagerOptions {
  SteadyDuration overall_timeout = std::chrono::seconds(35);
  SteadyDuration http_phase_timeout = std::chrono::seconds(15);
  SteadyDuration udp_timeout = std::chrono::milliseconds(2500);
  std::chrono::milliseconds client_timeout{10'000};
  SteadyDuration selector_retry = std::chrono::milliseconds(100);
  SteadyDuration periodic_interval = std::chrono::seconds(60);
  int failures_before_failover = 3;
  int max_http_workers = 1;  // below 1 counts as 1
  int max_udp_attempts = 5;
  std::string delay_target = kDefaultDelayTarget;
  std::chrono::milliseconds delay_limit{5000};
  NtpServer ntp_server;
};

// The clock a Manager waits on: the selector's retry pause, the periodic
// ticks and the queue times. The default is the steady clock; tests drive
// one of their own.
struct ManagerClock {
  std::function<SteadyTime()> now = [] { return SteadyClock::now(); };
  // Ok once `until` has come; the context's error if it ends first.
  std::function<Error(const Context&, SteadyTime until)> sleep_until = SleepUntilDefault;

  static Error SleepUntilDefault(const Context& ctx, SteadyTime until);
};

class Manager {
 public:
  using UdpProbe = std::function<Result<SteadyDuration>(const Context&)>;

  Manager(std::string clash_api, std::string config_generation_id,
          const std::map<std::string, std::string>& node_ids, ManagerOptions options = {},
          ManagerClock clock = {});
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Always a NoUsableNodeError on failure. Returns within the overall limit
  // or sooner when `ctx` ends; the selector stays on the chosen member.
  Result<Selection> SelectInitial(const Context& ctx, const RouteProof& route_proof,
                                  const EmitFunc& emit);
  // Re-probes the current member on every tick until `ctx` ends.
  void RunPeriodic(const Context& ctx, const RouteProof& route_proof, const EmitFunc& emit);

  // Seams for tests: the UDP probe (ProbeNtp by default) and the sink of
  // the console lines (standard output by default).
  void set_udp_probe(UdpProbe probe) { udp_probe_ = std::move(probe); }
  void set_console(std::function<void(std::string_view line)> console) {
    console_ = std::move(console);
  }

  const std::string& clash_api() const { return api_.address; }
  const std::string& config_generation_id() const { return generation_id_; }
  int consecutive_fail() const { return consecutive_fail_; }
  // The node ID of a member: its configured one when valid, else its tag hash.
  std::string NodeIdOf(const std::string& tag) const;

 private:
  struct HttpResult;
  Result<SelectorState> WaitSelector(const Context& ctx);
  std::vector<HttpResult> ProbeHttpConcurrent(const Context& ctx,
                                              const std::vector<std::string>& members);
  void Reprobe(const Context& ctx, const RouteProof& route_proof, const EmitFunc& emit);
  void PeriodicFailure(const Context& ctx, const RouteProof& route_proof, const EmitFunc& emit,
                       const std::string& tag, const std::string& code);
  void Emit(const EmitFunc& emit, ProbeEvent e) const;
  void Line(const std::string& text) const;

  LocalApi api_;
  std::string generation_id_;
  std::map<std::string, std::string> node_ids_;
  ManagerOptions options_;
  ManagerClock clock_;
  UdpProbe udp_probe_;
  std::function<void(std::string_view)> console_;
  int consecutive_fail_ = 0;
};

// An empty address means kDefaultLocalApi; only non-empty tags with valid
// node IDs are kept.
std::unique_ptr<Manager> NewWithConfig(std::string_view clash_api,
                                       std::string_view config_generation_id,
                                       const std::map<std::string, std::string>& node_ids,
                                       ManagerOptions options = {}, ManagerClock clock = {});

}  // namespace vx::failover
