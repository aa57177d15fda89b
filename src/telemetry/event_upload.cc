#include "telemetry/event_upload.h"

#include <mutex>

#include "base/strcat.h"
#include "telemetry/console.h"
#include "telemetry/event_batch.h"
#include "telemetry/event_post.h"
#include "telemetry/random_hex.h"
#include "telemetry/reporter_core.h"
#include "telemetry/spool.h"

namespace vx::telemetry {
namespace {

// The failed batch goes back in front of what was recorded meanwhile; when
// that is too much, the oldest go.
void PutBackLocked(ReporterCore& core, std::vector<Event>& sent) {
  std::deque<Event> merged(std::make_move_iterator(sent.begin()),
                           std::make_move_iterator(sent.end()));
  merged.insert(merged.end(), std::make_move_iterator(core.buf.begin()),
                std::make_move_iterator(core.buf.end()));
  while (merged.size() > kMaxBufferedEvents) merged.pop_front();
  core.buf = std::move(merged);
}

}  // namespace

Error FlushOnceContext(ReporterCore& core, const Context& ctx) {
  auto pass = core.gate.Acquire(ctx);
  if (!pass.ok()) return pass.error();

  Batch batch;
  std::string token;
  {
    std::lock_guard lock(core.mu);
    if (core.buf.empty() || core.token.empty() || core.machine_id.empty() || core.version.empty()) {
      return {};
    }
    batch = CutBatch(core.buf, core.machine_id, core.version);
    if (batch.sent.empty()) return {};
    token = core.token;
  }
  const size_t count = batch.sent.size();

  if (Error err = PostWithRetry(core, ctx, batch.body, token, count)) {
    std::string attempt;
    {
      std::lock_guard lock(core.mu);
      PutBackLocked(core, batch.sent);
      attempt = core.attempt_session;
    }
    PrintConsoleLine(
        StrCat("[telemetry] flush 失败: ", err.text(), "（本批 ", count, " 条保留待重放）\n"));
    WriteClientLogLocked(core.client_log.get(), "spool_flush_rejected", "rejected",
                         "upload_deferred", 0,
                         {{"spool", "engine"}, {"rejected", static_cast<int64_t>(count)}},
                         RandomHex(kEventIdBytes), attempt);
    return err;
  }

  Error persisted;
  std::string attempt;
  {
    std::lock_guard lock(core.mu);
    core.spool = SubtractEvents(std::move(core.spool), batch.sent);
    persisted = PersistSpoolLocked(core);
    attempt = core.attempt_session;
  }
  if (persisted) {
    // The acknowledged events stay in the old file: the next process sends
    // them again, with the same event identifiers.
    PrintConsoleLine(StrCat("[telemetry] 清理本地 spool 失败: ", persisted.text(), "\n"));
  }
  WriteClientLogLocked(
      core.client_log.get(), "spool_flush_acked", "acked", "", 0,
      {{"spool", "engine"}, {"accepted", static_cast<int64_t>(count)}, {"rejected", int64_t{0}}},
      RandomHex(kEventIdBytes), attempt);
  return {};
}

}  // namespace vx::telemetry
