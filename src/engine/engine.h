// The proxy engine driver: one proxy engine per process, connected and
// disconnected on request, with its own telemetry reporter and service
// client.
//
//   auto engine = engine::Engine::New({.server = url, .machine_id = id, .version = "1.9.12"});
//   if (Error err = engine->Up()) { ... engine::CodeOf(err) ... }
//   nlohmann::ordered_json status = engine::StatusJson(engine->Status());
//   (void)engine->Down();
//
// The generation rule: a counter that every preparation, every down and
// every cancellation of the current connect advance (a failure of the
// current connect leaves it). Each step of a connect captures it at its
// start and, before it changes the engine, compares it under the engine's
// lock; a step that finds another generation changes nothing, undoes only
// what it made itself and returns a cancellation ("连接已取消: ..."). So a
// down never waits for a connect in flight: the connect finds out at its
// next check.
//
// Locks: `ready_mu_` (the ready gate), then `mu_`, then the reporter's own.
// `mu_` is held only for short reads and writes; no request, wait or close
// runs under it.
//
// Tasks: every task the engine starts (the reporter's worker, the loops of
// a connection) is owned by it and stopped and joined by its destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "billing/client.h"
#include "billing/config_request.h"
#include "billing/config_response.h"
#include "engine/node_selection.h"
#include "engine/options.h"
#include "engine/prepared.h"
#include "engine/proxy_instance.h"
#include "engine/run_context.h"
#include "engine/status.h"
#include "engine/up_error.h"
#include "engine/usage_report.h"
#include "telemetry/reporter.h"

namespace vx::engine {

// Called with the megabytes left and used when a sync finds the quota
// exhausted.
using QuotaExhaustedHandler = std::function<void(int64_t left_mb, int64_t used_mb)>;

class Engine {
 public:
  // Never fails. Starts the reporter's worker.
  static std::unique_ptr<Engine> New(Options options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  telemetry::Reporter Telemetry() const { return tel_; }

  // A connect with a new telemetry session (Up: under a background
  // context). With defer_ready_gate off, success means "connected"; with
  // it on, the dataplane runs in "connecting" and the caller runs the gate.
  Error Up();
  Error UpContext(const Context& ctx);
  // A connect in the current telemetry session.
  Error UpInCurrentSessionContext(const Context& ctx);
  // The two halves of a connect, for callers that act between them.
  Result<std::shared_ptr<Prepared>> PrepareConfigInCurrentSessionContext(const Context& ctx);
  Error StartPreparedContext(const Context& ctx, std::shared_ptr<Prepared> prepared);

  // The ready gate: from "connecting" with a running dataplane to
  // "connected" once a node passed selection (with `proof`, or the
  // engine's own route proof when absent) and the traffic baseline is
  // taken; then the usage report, quota sync and re-probe run until the
  // connection ends. A second gate after "connected" does nothing.
  // FinalizeReady tears a failed connect down to "error" (or, cancelled,
  // "disconnected"); FinalizeReadyForOwnedCarrier leaves it "connecting"
  // with its instance running for the caller's own teardown.
  Error FinalizeReady(RouteProof proof = {});
  Error FinalizeReadyForOwnedCarrier(RouteProof proof = {});

  // Called on a task of its own when a sync of the connected loop finds
  // no quota left; replaces the earlier one. Without one, such a sync
  // brings the engine down.
  void SetQuotaExhaustedHandler(QuotaExhaustedHandler handler);
  // One quota sync outside the loop, stored for Status; no telemetry, and
  // the caller judges the numbers.
  Result<std::pair<int64_t, int64_t>> SyncQuotaValues();
  Error SyncQuota();

  // Ends whatever runs or is in flight, with a last usage report; Down
  // also emits "disconnect" after a connected period.
  Error Down();
  Error DownInCurrentSession();

  // A copy of the stored status; while connected with the proxy engine's
  // live totals and current node (both reads bounded together).
  engine::Status Status() const;
  bool Connected() const;

  // The start-up fetch made only for its telemetry token.
  Error PrimeTelemetryToken(const Context& ctx);

 private:
  friend struct EngineTestPeer;

  explicit Engine(Options options);

  // What a preparation owns from its start: its generation, run context
  // and the fresh client the engine now holds.
  struct Attempt {
    uint64_t epoch = 0;
    RunHandle run;
    billing::Client client;
    std::string clash_api;  // the API address as of the preparation's start
  };
  // What a started dataplane leaves with the engine.
  struct Dataplane {
    std::shared_ptr<ProxyInstance> instance;
    std::shared_ptr<NodeSelector> failover;
    RunHandle run;
    std::string clash_api;  // empty: keep the options' address
    int schema_version = 0;
    ReplayTokens replay_tokens;
  };

  // What the ready gate captures of a running dataplane.
  struct GateInput {
    uint64_t epoch = 0;
    RunHandle run;
    std::shared_ptr<NodeSelector> failover;
    billing::Client client;
    std::string clash_api;
    int schema_version = 0;
    ReplayTokens replay_tokens;
  };

  Error Up(const Context& ctx, bool new_session);
  Error FinalizeReady(RouteProof proof, bool owned_carrier);
  Error DefaultNTPRouteProof(const Context& ctx) const;
  Error AbortReadyFailure(uint64_t generation, const Error& err);
  // The dataplane start after the preparation was taken: the Windows
  // check, the instance with its TUN retries, its record, then the gate
  // unless deferred.
  Error StartPreparedDataplane(const RunHandle& run, uint64_t epoch, PreparedSnapshot snapshot);
  // The loops of a connection, each on a task of its own under `run`.
  void StartConnectedTasks(const RunHandle& run, uint64_t epoch,
                           std::shared_ptr<UsageReport> traffic, billing::Client client,
                           std::shared_ptr<NodeSelector> failover, RouteProof proof);
  void TrafficLoop(const RunHandle& run, const std::shared_ptr<UsageReport>& traffic) const;
  void SyncLoop(const RunHandle& run, const billing::Client& client, uint64_t epoch);
  void SyncOnce(const RunHandle& run, const billing::Client& client, uint64_t epoch);
  // The handler (or, without one, Down) on a task of its own; none while
  // the last one still runs.
  void StartQuotaExhaustedTask(int64_t left_mb, int64_t used_mb);
  // Stops and joins the tasks of the current connection (never from one
  // of them).
  void JoinConnectedTasks(std::vector<std::jthread> tasks);
  Error Down(bool with_event);
  Result<std::shared_ptr<Prepared>> PrepareConfig(const Context& ctx, bool new_session);

  // The transitions of the state table. Each checks the generation (and,
  // after preparation, the state and run context) under `mu_`.
  //
  // Into "connecting" with a new generation, client and run context
  // derived from `ctx`; "已在 <state> 状态" while connecting or connected.
  Result<Attempt> BeginPreparation(const Context& ctx);
  // Keeps `prepared` as the generation's outstanding preparation; false
  // when the generation, state or run context moved on, or the run
  // context ended.
  bool StorePrepared(uint64_t epoch, const RunHandle& run, std::shared_ptr<Prepared> prepared);
  // Records a started dataplane; false (nothing recorded) when no longer
  // current.
  bool RecordDataplane(uint64_t epoch, const RunHandle& run, Dataplane dataplane);
  // Into "connected" with the node and the connect's accounting; false
  // when no longer current.
  bool RecordConnected(uint64_t epoch, const RunHandle& run, std::string node,
                       std::shared_ptr<UsageReport> traffic);

  // Ends the current connect as cancelled (advancing the generation) or
  // failed (state "error"); for another generation only the cancellation
  // error comes back.
  Error CancelUp(uint64_t generation, const Error& cause);
  // Takes the current connect apart for `generation` (advancing it when
  // asked), leaving `status`: its run cancelled, its preparation dropped;
  // its instance (maybe none) for the caller to close. Nothing (and no
  // change) for another generation.
  std::optional<std::shared_ptr<ProxyInstance>> EndConnect(uint64_t generation,
                                                           engine::Status status, bool advance);
  Error FailUp(uint64_t generation, std::string_view code, const Error& cause);
  void SetQuota(int64_t left_mb, int64_t used_mb);

  // The telemetry sinks of node selection and traffic accounting.
  void EmitNodeProbe(const ProbeEvent& event) const;
  void EmitTrafficReport(bool ok, std::string_view code, const Error& err, int64_t delta,
                         int64_t total, bool deduplicated) const;

  void Print(std::string_view text) const;

  // The current client; none before New is done.
  billing::Client CurrentClient() const;

  Options opts_;  // fixed after New, but clash_api, which is guarded by mu_
  telemetry::Reporter tel_;

  mutable std::mutex mu_;
  engine::Status status_;
  std::shared_ptr<ProxyInstance> instance_;
  billing::Client cli_;
  RunHandle run_;  // the run context of the current connect and its cancel
  std::shared_ptr<UsageReport> traffic_;
  std::shared_ptr<Prepared> prepared_;
  std::shared_ptr<NodeSelector> failover_;
  ReplayTokens traffic_replay_tokens_;
  // The loops of the current connection; moved out and joined by whoever
  // ends it.
  std::vector<std::jthread> connected_tasks_;
  std::mutex ready_mu_;
  uint64_t epoch_ = 0;
  bool quota_known_ = false;
  int64_t quota_left_ = 0;
  int64_t quota_used_ = 0;
  QuotaExhaustedHandler quota_exhausted_handler_;

  // The quota-exhausted task and whether it still runs.
  std::mutex quota_task_mu_;
  std::jthread quota_task_;
  bool quota_task_running_ = false;

  Canceller worker_stop_;
  std::jthread reporter_worker_;
};

// The run mode: New, Up, then wait for `ctx` and Down; the reporter is
// closed within reporter_close_timeout either way. Ending `ctx` does not
// stop a connect in flight.
Error Run(const Context& ctx, Options options);

}  // namespace vx::engine
