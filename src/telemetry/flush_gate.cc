/*
 * Passes one token through a one-slot queue: Acquire takes it out and the Pass destructor puts it
 * back.
 */
#include "telemetry/flush_gate.h"

namespace vx::telemetry {

FlushGate::Pass::~Pass() {
  // A moved-from Pass has a null gate, so the token is returned once.
  if (gate_ != nullptr) (void)gate_->token_.TryPut(true);
}

FlushGate::FlushGate() { (void)token_.TryPut(true); }

Result<FlushGate::Pass> FlushGate::Acquire(const Context& ctx) {
  auto token = token_.Receive(ctx);
  if (!token.ok()) return token.error();
  passes_.fetch_add(1);
  return Pass(this);
}

}  // namespace vx::telemetry
