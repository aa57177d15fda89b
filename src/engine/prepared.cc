/*
 * Keeps one prepared configuration behind a mutex and gives it up once. Take moves the contents
 * into a snapshot and Discard drops them; both mark it consumed and leave only the epoch and the
 * endpoints, which is why EndpointSet still answers afterwards.
 */
#include "engine/prepared.h"

#include <utility>

namespace vx::engine {

void PreparedSnapshot::Clear() {
  ctx = Context();
  config.clear();
  // clear() alone keeps the capacity; this asks for the memory back.
  config.shrink_to_fit();
  schema_version = 0;
  failover_config = {};
  replay_tokens.clear();
  clash_api.clear();
}

Prepared::Prepared(PreparedContents contents) : c_(std::move(contents)) {}

Result<PreparedSnapshot> Prepared::Take(const Engine* engine) {
  std::lock_guard lock(mu_);
  if (consumed_) {
    return MakeError("prepared_consumed", "prepared engine configuration already consumed");
  }
  // Tested before consumed_ is set, so a wrong engine's call leaves the contents for the owner.
  if (c_.owner != engine) {
    return MakeError("prepared_foreign", "prepared engine configuration belongs to another engine");
  }
  consumed_ = true;
  PreparedSnapshot out;
  out.epoch = c_.epoch;
  // The context is copied out before the next line moves the handle away.
  if (c_.run) out.ctx = c_.run->ctx();
  out.cancel = std::move(c_.run);
  out.config = std::move(c_.config);
  out.schema_version = c_.schema_version;
  out.failover_config = std::move(c_.failover_config);
  out.replay_tokens = std::move(c_.replay_tokens);
  out.clash_api = std::move(c_.clash_api);
  PreparedContents kept;
  kept.epoch = out.epoch;
  kept.endpoints = std::move(c_.endpoints);
  // Replaces the moved-from fields with defined defaults, the owner included.
  c_ = std::move(kept);
  return out;
}

void Prepared::Discard() {
  RunHandle run;  // let go after the lock: a last hold ends the context
  std::lock_guard lock(mu_);
  consumed_ = true;
  run = std::move(c_.run);
  PreparedContents kept;
  kept.epoch = c_.epoch;
  kept.endpoints = std::move(c_.endpoints);
  c_ = std::move(kept);
}

engine::EndpointSet Prepared::EndpointSet() const {
  std::lock_guard lock(mu_);
  return c_.endpoints;
}

Result<PreparedSnapshot> TakePrepared(const std::shared_ptr<Prepared>& prepared,
                                      const Engine* engine) {
  if (!prepared) return MakeError("prepared_nil", "prepared engine configuration is nil");
  return prepared->Take(engine);
}

}  // namespace vx::engine
