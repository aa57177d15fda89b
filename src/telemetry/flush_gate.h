// The one-token gate every upload passes: whoever holds the token may
// upload, so the worker's periodic flush, an attempt's terminal flush and
// the exit flush never post at the same time.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/result.h"

namespace vx::telemetry {

class FlushGate {
 public:
  // Holding a Pass is holding the token; it goes back on destruction.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    ~Pass();

   private:
    friend class FlushGate;
    explicit Pass(FlushGate* gate) : gate_(gate) {}
    FlushGate* gate_;
  };

  FlushGate();  // holds its token
  FlushGate(const FlushGate&) = delete;
  FlushGate& operator=(const FlushGate&) = delete;

  // Waits for the token; ctx.Err() when the context ends first (or has
  // ended already, even with the token free).
  Result<Pass> Acquire(const Context& ctx);

  // How many passes were handed out so far.
  uint64_t passes() const { return passes_.load(); }

 private:
  BoundedQueue<bool> token_{1};
  std::atomic<uint64_t> passes_{0};
};

}  // namespace vx::telemetry
