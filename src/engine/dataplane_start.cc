#include "engine/engine.h"

namespace vx::engine {

Error Engine::StartPreparedContext(const Context& ctx, std::shared_ptr<Prepared> prepared) {
  (void)ctx;
  Result<PreparedSnapshot> snapshot = TakePrepared(prepared, this);
  if (!snapshot.ok()) return snapshot.error();
  if (snapshot->cancel) snapshot->cancel->Cancel();
  return FailUp(snapshot->epoch, kCodeEngineLocal,
                MakeError("engine_unavailable", "proxy engine start is not available"));
}

}  // namespace vx::engine
