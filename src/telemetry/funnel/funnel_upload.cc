/*
 * Runs one funnel flush by handing RunFlush four steps: cut a batch, post it, take a failed batch
 * back, or settle an acknowledged one. The queue core.funnel.buf feeds the batches, while
 * core.funnel.spool lists what is still unacknowledged and is what reaches the disk. A record
 * stays in the spool list during its upload and leaves it only once acknowledged. A rate-limit
 * answer sets retry_after, which the next flush checks before it cuts a batch.
 */
#include "telemetry/funnel/funnel_upload.h"

#include <mutex>

#include "base/strcat.h"
#include "telemetry/console.h"
#include "telemetry/flush_pipeline.h"
#include "telemetry/funnel/funnel_batch.h"
#include "telemetry/funnel/funnel_post.h"
#include "telemetry/funnel/funnel_queue.h"
#include "telemetry/funnel/funnel_retry_after.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {
namespace {

// Drops records that no longer pass the upload checks from both lists and
// writes the spool when that changed it.
void SanitizeLocked(ReporterCore& core) {
  // The lists are cleaned separately, so an invalid record held in both counts as two drops.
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
  // The records are moved out of `sent`, so the batch's records must not be read after this call.
  FunnelQueue merged(std::make_move_iterator(sent.begin()), std::make_move_iterator(sent.end()));
  merged.insert(merged.end(), std::make_move_iterator(core.funnel.buf.begin()),
                std::make_move_iterator(core.funnel.buf.end()));
  // The bound drops from the front, where the returned records now sit. With 3 returned and the
  // total 2 over the limit, only the last returned record remains.
  BoundFunnelEvents(merged);
  core.funnel.buf = std::move(merged);
}

}  // namespace

Error FlushFunnelOnceContext(ReporterCore& core, const Context& ctx) {
  return RunFlush<FunnelBatch>(
      core, ctx,
      {.spool = "funnel",
       .failed = "funnel flush 失败",
       .persist_failed = "清理 funnel spool 失败"},
      [&](FunnelBatch* batch, std::string* token, Error* refused) {
        // Runs before the emptiness check because it can itself empty the queue.
        SanitizeLocked(core);
        if (core.funnel.buf.empty() || core.token.empty() || core.machine_id.empty() ||
            core.version.empty()) {
          return false;
        }
        // At exactly retry_after the upload goes ahead; only an earlier clock defers it.
        if (core.wall_clock() < core.funnel.retry_after) {
          *refused = MakeError(kFunnelUploadDeferredCode,
                               StrCat("funnel upload deferred until ",
                                      FormatRfc3339Seconds(core.funnel.retry_after)));
          return false;
        }
        *batch = CutFunnelBatch(core.funnel.buf, core.machine_id, core.version);
        *token = core.token;
        return !batch->sent.empty();
      },
      [&](const FunnelBatch& batch, const std::string& token) {
        return PostFunnelWithRetry(core, ctx, batch.body, token, batch.sent.size());
      },
      [&](FunnelBatch& batch, const Error& err) {
        PutBackLocked(core, batch.sent);
        // Only ever later: a shorter second answer does not shorten the wait.
        if (const auto* limit = As<FunnelRateLimit>(err);
            limit != nullptr && limit->retry_at > core.funnel.retry_after) {
          core.funnel.retry_after = limit->retry_at;
        }
      },
      [&](const FunnelBatch& batch) {
        // Only the sent records are subtracted, so those spooled during the upload stay for a
        // later flush.
        core.funnel.spool = SubtractFunnelEvents(std::move(core.funnel.spool), batch.sent);
        return PersistFunnelSpoolLocked(core);
      });
}

}  // namespace vx::telemetry
