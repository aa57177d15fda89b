// The context one connect runs under, with the one switch that ends it.
// The engine and the connect's preparation hold it together; each connect
// makes its own, so the pointer tells one connect's context from another.
#pragma once

#include <memory>

#include "base/context.h"

namespace vx::engine {

class RunContext {
 public:
  // A child of `parent` that ends when cancelled or when `parent` ends.
  static std::shared_ptr<RunContext> Derive(const Context& parent);

  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const Context& ctx() const { return ctx_; }
  bool Done() const { return ctx_.Done(); }
  // Ends the context (any thread; again is harmless).
  void Cancel() const { cancel_.Cancel(); }

 private:
  RunContext(Context ctx, Canceller cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}

  Context ctx_;
  Canceller cancel_;  // also ends ctx_ when the last holder lets go
};

using RunHandle = std::shared_ptr<RunContext>;

}  // namespace vx::engine
