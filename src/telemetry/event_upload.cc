#include "telemetry/event_upload.h"

#include <mutex>

#include "telemetry/reporter_core.h"

namespace vx::telemetry {

Error FlushOnceContext(ReporterCore& core, const Context& ctx) {
  auto pass = core.gate.Acquire(ctx);
  if (!pass.ok()) return pass.error();
  {
    std::lock_guard lock(core.mu);
    if (core.buf.empty() || core.token.empty() || core.machine_id.empty() || core.version.empty()) {
      return {};
    }
  }
  // The exchange with the service runs here, outside the lock. Until a
  // client is built in, say that nothing went out rather than report the
  // events as delivered: they stay in the buffer and the spool.
  return MakeError(kUploadUnavailableCode, "engine-event upload unavailable");
}

}  // namespace vx::telemetry
