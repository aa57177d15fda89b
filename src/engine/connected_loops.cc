// While connected: the usage report and the quota sync, each at once and
// then on its period; the quota operations the controller calls itself.
#include "base/strcat.h"
#include "base/ticker.h"
#include "engine/engine.h"

namespace vx::engine {

void Engine::TrafficLoop(const RunHandle& run, const std::shared_ptr<UsageReport>& traffic) const {
  const Context& ctx = run->ctx();
  Ticker tick(opts_.ureport_every);
  // Failures are not acted on here: each report emits its own event and
  // what is not acknowledged stays in the pending-usage file.
  (void)traffic->Report(ctx);
  while (!tick.Wait(ctx)) (void)traffic->Report(ctx);
}

void Engine::SyncLoop(const RunHandle& run, const billing::Client& client, uint64_t epoch) {
  const Context& ctx = run->ctx();
  Ticker tick(opts_.sync_every);
  SyncOnce(run, client, epoch);
  while (!tick.Wait(ctx)) SyncOnce(run, client, epoch);
}

void Engine::SyncOnce(const RunHandle& run, const billing::Client& client, uint64_t epoch) {
  const Context& ctx = run->ctx();
  Result<billing::SyncResult> synced = client.SyncContext(ctx, opts_.machine_id);
  if (!synced.ok()) {
    if (ctx.Done()) return;
    tel_.Emit("billing_sync", telemetry::kResultFail, "sync_error", synced.error().text(),
              SteadyDuration::zero());
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (epoch_ != epoch || run_ != run || status_.state != kStateConnected) return;
  }
  if (ctx.Done()) return;
  const int64_t left = synced->left_traffic_mb;
  const int64_t used = synced->used_traffic_mb;
  SetQuota(left, used);
  tel_.Emit("billing_sync", telemetry::kResultOk, "", "", SteadyDuration::zero(),
            telemetry::Extra{{"left_mb", left}, {"used_mb", used}});
  Print(StrCat("配额: 剩余 ", left, " MB / 已用 ", used, " MB"));
  if (left > 0) return;
  tel_.Emit("quota_exhausted", telemetry::kResultOk, "", "", SteadyDuration::zero(),
            telemetry::Extra{{"used_mb", used}});
  Print("配额耗尽，交由产品编排完整停机");
  StartQuotaExhaustedTask(left, used);
}

void Engine::StartQuotaExhaustedTask(int64_t left_mb, int64_t used_mb) {
  QuotaExhaustedHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = quota_exhausted_handler_;
  }
  std::jthread finished;
  {
    std::lock_guard lock(quota_task_mu_);
    if (quota_task_running_) return;
    quota_task_running_ = true;
    finished = std::move(quota_task_);
  }
  // The last one has cleared its flag and is leaving.
  if (finished.joinable()) finished.join();
  // Its own task, so the loop never waits for the teardown that ends it.
  std::jthread task([this, handler = std::move(handler), left_mb, used_mb] {
    if (handler) {
      handler(left_mb, used_mb);
    } else {
      (void)Down();
    }
    std::lock_guard lock(quota_task_mu_);
    quota_task_running_ = false;
  });
  std::lock_guard lock(quota_task_mu_);
  quota_task_ = std::move(task);
}

void Engine::SetQuotaExhaustedHandler(QuotaExhaustedHandler handler) {
  std::lock_guard lock(mu_);
  quota_exhausted_handler_ = std::move(handler);
}

Result<std::pair<int64_t, int64_t>> Engine::SyncQuotaValues() {
  if (opts_.machine_id.empty()) return MakeError("no_machine_id", "no machineId");
  billing::Client client = CurrentClient();
  if (!client) client = billing::NewClient(opts_.server, opts_.version, opts_.client);
  Result<billing::SyncResult> synced = client.SyncContext(Context(), opts_.machine_id);
  if (!synced.ok()) return synced.error();
  SetQuota(synced->left_traffic_mb, synced->used_traffic_mb);
  return std::pair{synced->left_traffic_mb, synced->used_traffic_mb};
}

Error Engine::SyncQuota() {
  Result<std::pair<int64_t, int64_t>> synced = SyncQuotaValues();
  return synced.ok() ? Error() : synced.error();
}

}  // namespace vx::engine
