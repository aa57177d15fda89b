#include "telemetry/funnel/funnel_upload.h"

#include <mutex>

#include "base/strcat.h"
#include "telemetry/console.h"
#include "telemetry/funnel/funnel_batch.h"
#include "telemetry/funnel/funnel_post.h"
#include "telemetry/funnel/funnel_queue.h"
#include "telemetry/funnel/funnel_retry_after.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/random_hex.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {
namespace {

// Drops records that no longer pass the upload checks from both lists and
// writes the spool when that changed it.
void SanitizeLocked(ReporterCore& core) {
  SanitizedFunnelEvents buf = SanitizeQueuedFunnelEvents(std::move(core.funnel.buf));
  SanitizedFunnelEvents spool = SanitizeQueuedFunnelEvents(std::move(core.funnel.spool));
  core.funnel.buf = std::move(buf.kept);
  core.funnel.spool = std::move(spool.kept);
  if (buf.dropped + spool.dropped == 0) return;
  if (Error err = PersistFunnelSpoolLocked(core)) {
    PrintConsoleLine(StrCat("[telemetry] funnel spool 净化写入失败: ", err.text(), "\n"));
  }
}

// The failed batch goes back in front of what was queued meanwhile.
void PutBackLocked(ReporterCore& core, std::vector<QueuedFunnelEvent>& sent) {
  FunnelQueue merged(std::make_move_iterator(sent.begin()), std::make_move_iterator(sent.end()));
  merged.insert(merged.end(), std::make_move_iterator(core.funnel.buf.begin()),
                std::make_move_iterator(core.funnel.buf.end()));
  BoundFunnelEvents(merged);
  core.funnel.buf = std::move(merged);
}

}  // namespace

Error FlushFunnelOnceContext(ReporterCore& core, const Context& ctx) {
  auto pass = core.gate.Acquire(ctx);
  if (!pass.ok()) return pass.error();

  FunnelBatch batch;
  std::string token;
  {
    std::lock_guard lock(core.mu);
    SanitizeLocked(core);
    if (core.funnel.buf.empty() || core.token.empty() || core.machine_id.empty() ||
        core.version.empty()) {
      return {};
    }
    if (core.wall_clock() < core.funnel.retry_after) {
      return MakeError(
          kFunnelUploadDeferredCode,
          StrCat("funnel upload deferred until ", FormatRfc3339Seconds(core.funnel.retry_after)));
    }
    batch = CutFunnelBatch(core.funnel.buf, core.machine_id, core.version);
    if (batch.sent.empty()) return {};
    token = core.token;
  }
  const size_t count = batch.sent.size();

  if (Error err = PostFunnelWithRetry(core, ctx, batch.body, token, count)) {
    std::string attempt;
    {
      std::lock_guard lock(core.mu);
      PutBackLocked(core, batch.sent);
      // Only ever later: a shorter second answer does not shorten the wait.
      if (const auto* limit = As<FunnelRateLimit>(err);
          limit != nullptr && limit->retry_at > core.funnel.retry_after) {
        core.funnel.retry_after = limit->retry_at;
      }
      attempt = core.attempt_session;
    }
    PrintConsoleLine(StrCat("[telemetry] funnel flush 失败: ", err.text(), "（本批 ", count,
                            " 条保留待重放）\n"));
    WriteClientLogLocked(core.client_log.get(), "spool_flush_rejected", "rejected",
                         "upload_deferred", 0,
                         {{"spool", "funnel"}, {"rejected", static_cast<int64_t>(count)}},
                         RandomHex(kEventIdBytes), attempt);
    return err;
  }

  Error persisted;
  std::string attempt;
  {
    std::lock_guard lock(core.mu);
    core.funnel.spool = SubtractFunnelEvents(std::move(core.funnel.spool), batch.sent);
    persisted = PersistFunnelSpoolLocked(core);
    attempt = core.attempt_session;
  }
  if (persisted) {
    // The acknowledged records stay in the old file: the next process sends
    // them again and the service counts them as deduplicated.
    PrintConsoleLine(StrCat("[telemetry] 清理 funnel spool 失败: ", persisted.text(), "\n"));
  }
  WriteClientLogLocked(
      core.client_log.get(), "spool_flush_acked", "acked", "", 0,
      {{"spool", "funnel"}, {"accepted", static_cast<int64_t>(count)}, {"rejected", int64_t{0}}},
      RandomHex(kEventIdBytes), attempt);
  return {};
}

}  // namespace vx::telemetry
