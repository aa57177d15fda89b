// One flush of one spool, the same steps for engine events and funnel
// records: pass the flush gate; under the reporter's lock cut a batch; post
// it with the lock released; on failure put the batch back in front of what
// was recorded meanwhile, on success take it off the spool and persist the
// spool; say which on the console and in the client log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/strcat.h"
#include "telemetry/client_log_bridge.h"
#include "telemetry/console.h"
#include "telemetry/random_hex.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {

struct FlushTexts {
  std::string_view spool;           // "engine" or "funnel", for the client log
  std::string_view failed;          // console: "<failed>: <error>（本批 N 条保留待重放）"
  std::string_view persist_failed;  // console: "<persist_failed>: <error>"
};

// `cut(core, &batch, &token)` runs under the lock: false when there is
// nothing to send, an error (through `*refused`) when the flush must not
// run. `post(batch, token)` runs unlocked; `put_back(batch, err)` and
// `acknowledge(batch)` (which persists and returns the persist error) run
// under the lock.
template <class Batch, class Cut, class Post, class PutBack, class Acknowledge>
Error RunFlush(ReporterCore& core, const Context& ctx, const FlushTexts& texts, Cut cut, Post post,
               PutBack put_back, Acknowledge acknowledge) {
  auto pass = core.gate.Acquire(ctx);
  if (!pass.ok()) return pass.error();

  Batch batch;
  std::string token;
  {
    std::lock_guard lock(core.mu);
    Error refused;
    if (!cut(&batch, &token, &refused)) return refused;
  }
  const size_t count = batch.sent.size();

  if (Error err = post(batch, token)) {
    std::string attempt;
    {
      std::lock_guard lock(core.mu);
      put_back(batch, err);
      attempt = core.attempt_session;
    }
    PrintConsoleLine(StrCat("[telemetry] ", texts.failed, ": ", err.text(), "（本批 ", count,
                            " 条保留待重放）\n"));
    WriteClientLogLocked(
        core.client_log.get(), "spool_flush_rejected", "rejected", "upload_deferred", 0,
        {{"spool", std::string(texts.spool)}, {"rejected", static_cast<int64_t>(count)}},
        RandomHex(kEventIdBytes), attempt);
    return err;
  }

  Error persisted;
  std::string attempt;
  {
    std::lock_guard lock(core.mu);
    persisted = acknowledge(batch);
    attempt = core.attempt_session;
  }
  // The acknowledged records stay in the old file: the next process sends
  // them again with the same identifiers.
  if (persisted) {
    PrintConsoleLine(StrCat("[telemetry] ", texts.persist_failed, ": ", persisted.text(), "\n"));
  }
  WriteClientLogLocked(core.client_log.get(), "spool_flush_acked", "acked", "", 0,
                       {{"spool", std::string(texts.spool)},
                        {"accepted", static_cast<int64_t>(count)},
                        {"rejected", int64_t{0}}},
                       RandomHex(kEventIdBytes), attempt);
  return {};
}

}  // namespace vx::telemetry
