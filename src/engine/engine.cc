/*
 * Carries a connect from preparation to teardown. Up prepares and then starts; BeginPreparation
 * opens a generation, and StorePrepared, RecordDataplane and RecordConnected move it on only while
 * generation, state and run still match. Down ends it from outside, while CancelUp and FailUp end
 * it from within through EndConnect. Both ways take the members out under mu_ and cancel or close
 * them with the lock released. The reporter's worker runs beside this until the destructor stops
 * it.
 */
#include "engine/engine.h"

#include <utility>

#include "base/strcat.h"
#include "engine/clash_api.h"
#include "engine/console.h"

namespace vx::engine {

std::unique_ptr<Engine> Engine::New(Options options) {
  return std::unique_ptr<Engine>(new Engine(std::move(options)));
}

Engine::Engine(Options options) : opts_(std::move(options)) {
  // Comes first because the reporter and the client below are both built from opts_.
  opts_.Fill();
  tel_ = telemetry::Reporter::New({.server = opts_.server,
                                   .machine_id = opts_.machine_id,
                                   .version = opts_.version,
                                   .locale = opts_.locale,
                                   .build_commit = opts_.build_commit,
                                   .build_time = opts_.build_time},
                                  opts_.reporter);
  cli_ = billing::NewClient(opts_.server, opts_.version, opts_.client);
  // The worker's context derives from no caller's context, so ending a connect leaves telemetry
  // running; only worker_stop_ ends it.
  auto [worker_ctx, stop] = WithCancel(Context());
  worker_stop_ = std::move(stop);
  reporter_worker_ = std::jthread([tel = tel_, ctx = std::move(worker_ctx)] { tel.Run(ctx); });
}

// The order matters: the run is cancelled so that the loops can end, and the quota task is joined
// after them because a sync in a loop may start one. The reporter's worker stops last, so it is
// still running while the others finish. Unlike Down, this sends no last usage report.
Engine::~Engine() {
  RunHandle run;
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mu_);
    run = std::move(run_);
    tasks = std::move(connected_tasks_);
  }
  if (run) run->Cancel();
  JoinConnectedTasks(std::move(tasks));
  std::jthread quota_task;
  {
    std::lock_guard lock(quota_task_mu_);
    quota_task = std::move(quota_task_);
  }
  if (quota_task.joinable()) quota_task.join();
  worker_stop_.Cancel();
  if (reporter_worker_.joinable()) reporter_worker_.join();
}

void Engine::Print(std::string_view text) const { PrintLine(opts_.console, text); }

// Returns a copy taken under the lock, since BeginPreparation replaces cli_ for each new connect.
billing::Client Engine::CurrentClient() const {
  std::lock_guard lock(mu_);
  return cli_;
}

Error Engine::Up() { return UpContext(Context()); }

Error Engine::UpContext(const Context& ctx) { return Up(ctx, /*new_session=*/true); }

Error Engine::UpInCurrentSessionContext(const Context& ctx) {
  return Up(ctx, /*new_session=*/false);
}

Error Engine::Up(const Context& ctx, bool new_session) {
  // Either half can be replaced through opts_.steps. A failed preparation returns before any
  // start, replaced or not.
  Result<std::shared_ptr<Prepared>> prepared = opts_.steps.prepare
                                                   ? opts_.steps.prepare(*this, ctx, new_session)
                                                   : PrepareConfig(ctx, new_session);
  if (!prepared.ok()) return prepared.error();
  if (opts_.steps.start_prepared) {
    return opts_.steps.start_prepared(*this, ctx, std::move(*prepared));
  }
  return StartPreparedContext(ctx, std::move(*prepared));
}

Result<std::shared_ptr<Prepared>> Engine::PrepareConfigInCurrentSessionContext(const Context& ctx) {
  return PrepareConfig(ctx, /*new_session=*/false);
}

Error Engine::Down() { return Down(/*with_event=*/true); }

Error Engine::DownInCurrentSession() { return Down(/*with_event=*/false); }

Error Engine::Down(bool with_event) {
  RunHandle run;
  std::shared_ptr<ProxyInstance> instance;
  std::shared_ptr<UsageReport> traffic;
  std::shared_ptr<Prepared> prepared;
  std::vector<std::jthread> tasks;
  bool was_connected = false;
  {
    std::lock_guard lock(mu_);
    // Makes the checks of a connect in flight fail: one that captured generation 5 finds 6 here,
    // and its RecordConnected returns false.
    ++epoch_;
    run = std::move(run_);
    instance = std::move(instance_);
    traffic = std::move(traffic_);
    prepared = std::move(prepared_);
    tasks = std::move(connected_tasks_);
    failover_.reset();
    // Has to be read before status_ is reset below, as it decides whether "disconnect" is emitted.
    was_connected = status_.state == kStateConnected;
    traffic_replay_tokens_.clear();
    status_ = engine::Status{};
  }
  if (run) run->Cancel();
  if (prepared) prepared->Discard();
  // The loops end with the run context; a report of the loop in flight is
  // cut short and its usage stays for the last report below.
  JoinConnectedTasks(std::move(tasks));

  // After the run context ends and before the instance closes, so the
  // proxy engine's API still answers the traffic read.
  if (traffic) {
    // The run context is already cancelled, so the last report gets a fresh one with its own time
    // limit. A failure is only printed and does not stop the teardown.
    auto [report_ctx, cancel] = WithTimeout(Context(), opts_.limits.final_report_timeout);
    if (Error err = traffic->Report(report_ctx)) {
      Print(StrCat("计费尾报未确认，已保留 pending 待重放: ", err.text()));
    }
  }
  if (instance) {
    // A close error returns before the event, the flush and the closing message; the stored status
    // was already reset above.
    if (Error err = instance->Close()) return err;
  }
  if (was_connected && with_event) {
    tel_.Emit("disconnect", telemetry::kResultOk, "", "", SteadyDuration::zero());
  }
  tel_.Flush();
  Print("已断开");
  return {};
}

engine::Status Engine::Status() const {
  engine::Status out;
  std::string api;
  bool connected = false;
  {
    std::lock_guard lock(mu_);
    out = status_;
    api = opts_.clash_api;
    connected = status_.state == kStateConnected;
    // The quota is kept apart from status_, which Down resets, so the last known numbers still
    // show while disconnected.
    if (quota_known_) {
      out.left_mb = quota_left_;
      out.used_mb = quota_used_;
    }
  }
  if (!connected) return out;

  // The API reads run on copies, outside mu_, and share one budget: slow totals leave less time
  // for the node. A read that fails keeps the stored values in `out`.
  auto [ctx, cancel] = WithTimeout(Context(), opts_.limits.status_read_budget);
  if (Result<UpDown> totals = ClashUpDownContext(ctx, api, opts_.limits.clash_read_timeout);
      totals.ok()) {
    out.up = totals->upload;
    out.down = totals->download;
  }
  if (Result<std::string> now = ClashNowContext(ctx, api, opts_.limits.clash_read_timeout);
      now.ok() && !now->empty()) {
    out.node = HashNodeTag(*now);
  }
  return out;
}

bool Engine::Connected() const {
  std::lock_guard lock(mu_);
  return status_.state == kStateConnected;
}

// Only joins, without asking the loops to stop by other means, so the caller cancels the run
// context first. It must not hold mu_ either, as a loop may be waiting for it.
void Engine::JoinConnectedTasks(std::vector<std::jthread> tasks) {
  for (std::jthread& t : tasks) {
    if (t.joinable()) t.join();
  }
}

void Engine::SetQuota(int64_t left_mb, int64_t used_mb) {
  std::lock_guard lock(mu_);
  quota_known_ = true;
  quota_left_ = left_mb;
  quota_used_ = used_mb;
}

Result<Engine::Attempt> Engine::BeginPreparation(const Context& ctx) {
  // The run and client are made before the lock is taken; if the engine turns out to be active,
  // the unused run is cancelled again after unlocking.
  RunHandle run = RunContext::Derive(ctx);
  billing::Client client = billing::NewClient(opts_.server, opts_.version, opts_.client);
  std::unique_lock lock(mu_);
  if (status_.state == kStateConnected || status_.state == kStateConnecting) {
    const State state = status_.state;
    lock.unlock();
    run->Cancel();
    return MakeError("already_active", StrCat("已在 ", state, " 状态"));
  }
  // Both handles are copied into the attempt because the originals are moved into the engine just
  // below. With epoch_ at 4, the attempt and the engine both hold 5 afterwards.
  Attempt attempt{.epoch = ++epoch_, .run = run, .client = client, .clash_api = opts_.clash_api};
  status_ = engine::Status{.state = State(kStateConnecting)};
  cli_ = std::move(client);
  run_ = std::move(run);
  instance_.reset();
  prepared_.reset();
  failover_.reset();
  traffic_replay_tokens_.clear();
  return attempt;
}

bool Engine::StorePrepared(uint64_t epoch, const RunHandle& run,
                           std::shared_ptr<Prepared> prepared) {
  std::lock_guard lock(mu_);
  // A false return leaves the caller's preparation unrecorded, so a later Down will not discard
  // it; that stays with the caller.
  if (epoch_ != epoch || status_.state != kStateConnecting || run_ != run || run->Done()) {
    return false;
  }
  prepared_ = std::move(prepared);
  return true;
}

bool Engine::RecordDataplane(uint64_t epoch, const RunHandle& run, Dataplane dataplane) {
  std::lock_guard lock(mu_);
  if (epoch_ != epoch || status_.state != kStateConnecting || run_ != run || run->Done()) {
    return false;
  }
  instance_ = std::move(dataplane.instance);
  failover_ = std::move(dataplane.failover);
  // run_ may be another handle from here on. RecordConnected must then be given that one, or its
  // comparison with run_ fails.
  if (dataplane.run) run_ = std::move(dataplane.run);
  if (!dataplane.clash_api.empty()) opts_.clash_api = std::move(dataplane.clash_api);
  status_.schema_version = dataplane.schema_version;
  traffic_replay_tokens_ = std::move(dataplane.replay_tokens);
  return true;
}

bool Engine::RecordConnected(uint64_t epoch, const RunHandle& run, std::string node,
                             std::shared_ptr<UsageReport> traffic) {
  std::lock_guard lock(mu_);
  if (epoch_ != epoch || status_.state != kStateConnecting || run_ != run) return false;
  status_.state = State(kStateConnected);
  status_.node = std::move(node);
  traffic_ = std::move(traffic);
  return true;
}

std::optional<std::shared_ptr<ProxyInstance>> Engine::EndConnect(uint64_t generation,
                                                                 engine::Status status,
                                                                 bool advance) {
  RunHandle run;
  std::shared_ptr<ProxyInstance> instance;
  std::shared_ptr<Prepared> prepared;
  {
    std::lock_guard lock(mu_);
    // An empty optional means the generation was stale and nothing changed; an optional holding a
    // null pointer means it was current but had no instance. CancelUp and FailUp test the two
    // separately.
    if (epoch_ != generation) return std::nullopt;
    if (advance) ++epoch_;
    run = std::move(run_);
    instance = std::move(instance_);
    prepared = std::move(prepared_);
    traffic_.reset();
    failover_.reset();
    traffic_replay_tokens_.clear();
    status_ = std::move(status);
  }
  // Outside the lock, like the Close that callers make on the returned instance.
  if (run) run->Cancel();
  if (prepared) prepared->Discard();
  return instance;
}

Error Engine::CancelUp(uint64_t generation, const Error& cause) {
  auto instance = EndConnect(generation, engine::Status{}, /*advance=*/true);
  // Something else has already ended or replaced this connect, so its cause is dropped and a plain
  // cancellation comes back.
  if (!instance) return CancelledError(ContextCanceled());
  if (*instance) (void)(*instance)->Close();
  tel_.Flush();
  return CancelledError(cause);
}

Error Engine::FailUp(uint64_t generation, std::string_view code, const Error& cause) {
  Error up = MakeUpError(code, cause);
  auto instance = EndConnect(
      generation, engine::Status{.state = State(kStateError), .error = cause.text()}, false);
  if (!instance) return CancelledError(ContextCanceled());
  if (*instance) (void)(*instance)->Close();
  tel_.Flush();
  Print(StrCat("失败: ", up.text()));
  return up;
}

Error Run(const Context& ctx, Options options) {
  // New gets a copy, because the local options are filled as well to read the close limit.
  std::unique_ptr<Engine> engine = Engine::New(options);
  options.Fill();
  const SteadyDuration close_limit = options.limits.reporter_close_timeout;
  if (Error err = engine->Up()) {
    // Derived from a fresh context, so the reporter still gets its full closing time when `ctx`
    // has already ended.
    auto [close_ctx, cancel] = WithTimeout(Context(), close_limit);
    (void)engine->Telemetry().CloseContext(close_ctx);
    return err;
  }
  // Blocks until `ctx` ends; the largest time point means no deadline of its own.
  ctx.WaitUntil(SteadyTime::max());
  Error down = engine->Down();
  auto [close_ctx, cancel] = WithTimeout(Context(), close_limit);
  // Runs even when Down failed, and both results are joined for the caller.
  Error closed = engine->Telemetry().CloseContext(close_ctx);
  return Join({down, closed});
}

}  // namespace vx::engine
