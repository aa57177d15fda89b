#include "engine/engine.h"

namespace vx::engine {

Result<std::shared_ptr<Prepared>> Engine::PrepareConfig(const Context& ctx, bool new_session) {
  (void)new_session;
  Result<Attempt> attempt = BeginPreparation(ctx);
  if (!attempt.ok()) return attempt.error();
  return FailUp(attempt->epoch, kCodeFetchConfig,
                MakeError("prepare_unavailable", "configuration preparation is not available"));
}

}  // namespace vx::engine
