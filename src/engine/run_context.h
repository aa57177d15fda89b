// The context one connect runs under, with the one switch that ends it.
// The engine and the connect's preparation hold it together; each connect
// makes its own, so the pointer tells one connect's context from another.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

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
  // From now on `caller` ending ends this context too, for as long as
  // this context lives (a caller that cannot end adds nothing). One
  // caller at a time: a second replaces the first.
  void EndWith(const Context& caller);

 private:
  RunContext(Context ctx, Canceller cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}

  using Watch = std::stop_callback<std::function<void()>>;

  Context ctx_;
  Canceller cancel_;  // also ends ctx_ when the last holder lets go
  std::mutex watch_mu_;
  std::unique_ptr<Watch> watch_;  // destroyed before cancel_
};

using RunHandle = std::shared_ptr<RunContext>;

}  // namespace vx::engine
