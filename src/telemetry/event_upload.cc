/*
 * Supplies the engine-event steps that RunFlush calls in its fixed order: cut a batch, post it,
 * then either put it back or take it off the spool. RunFlush also takes the locks, so the steps
 * that touch the core's lists must not lock again. During the post the batch is gone from core.buf
 * but still in core.spool.
 */
#include "telemetry/event_upload.h"

#include "telemetry/event_batch.h"
#include "telemetry/event_post.h"
#include "telemetry/flush_pipeline.h"
#include "telemetry/reporter_core.h"
#include "telemetry/spool.h"

namespace vx::telemetry {
namespace {

// The failed batch goes back in front of what was recorded meanwhile; when
// that is too much, the oldest go.
void PutBackLocked(ReporterCore& core, std::vector<Event>& sent) {
  std::deque<Event> merged(std::make_move_iterator(sent.begin()),
                           std::make_move_iterator(sent.end()));
  // With 50 failed events and 480 newer ones the merged list holds 530, and the 30 oldest of the
  // failed batch are dropped.
  merged.insert(merged.end(), std::make_move_iterator(core.buf.begin()),
                std::make_move_iterator(core.buf.end()));
  while (merged.size() > kMaxBufferedEvents) merged.pop_front();
  core.buf = std::move(merged);
}

}  // namespace

Error FlushOnceContext(ReporterCore& core, const Context& ctx) {
  return RunFlush<Batch>(
      core, ctx,
      {.spool = "engine", .failed = "flush 失败", .persist_failed = "清理本地 spool 失败"},
      [&](Batch* batch, std::string* token, Error*) {
        if (core.buf.empty() || core.token.empty() || core.machine_id.empty() ||
            core.version.empty()) {
          // The error stays unset, so RunFlush returns no error and the events wait.
          return false;
        }
        *batch = CutBatch(core.buf, core.machine_id, core.version);
        *token = core.token;
        return !batch->sent.empty();
      },
      [&](const Batch& batch, const std::string& token) {
        return PostWithRetry(core, ctx, batch.body, token, batch.sent.size());
      },
      [&](Batch& batch, const Error&) { PutBackLocked(core, batch.sent); },
      [&](const Batch& batch) {
        // Only the sent events are taken out, since others may have been recorded during the post.
        core.spool = SubtractEvents(std::move(core.spool), batch.sent);
        return PersistSpoolLocked(core);
      });
}

}  // namespace vx::telemetry
