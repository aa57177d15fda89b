// Cancellable contexts with deadlines: a tree in which ending a parent ends
// its children, each with a stop token, a deadline and the reason it ended.
//
//   auto [ctx, cancel] = vx::WithTimeout(parent, 5s);
//   if (auto err = DoWork(ctx)) ...;      // DoWork waits "until X or ctx ends"
//   // `cancel` cancels `ctx` when it goes out of scope.
//
// A Context is a cheap, copyable handle; copies share one state. It ends
// once, for one reason, and stays ended:
//   - its Canceller is called or destroyed (reason: ContextCanceled());
//   - its deadline passes (reason: DeadlineExceeded());
//   - its parent ends (reason: the parent's reason).
// A default-constructed Context is Background(): it never ends and has no
// deadline.
//
// Ownership: a child holds its parent (for its deadline and reason); a
// parent never holds its children. A child's state lives while a Context
// copy or its Canceller refers to it; after that it unregisters from its
// parent and from the deadline timer, so long-lived parents do not collect
// dead children.
//
// Threads: every member is safe to call from any thread. A context ends by
// requesting its std::stop_source; the std::stop_callbacks registered on
// StopToken() (children, waiters, yours) run in the thread that ended it:
// the caller of Cancel(), the thread ending a parent, or the process-wide
// deadline timer thread. Keep such callbacks short, non-blocking and free
// of locks the ending thread may hold (do not cancel a context while
// holding a lock that one of its stop callbacks takes).
//
// Deadlines fire on time without polling: one process-wide timer thread,
// started on first use and joined at exit, ends contexts whose deadline has
// passed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/error.h"

namespace vx {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;
using SteadyDuration = SteadyClock::duration;

// The two reasons a context ends on its own. Compare with vx::Is, which
// also sees them inside wrapped errors: Is(Wrap(ctx.Err(), "fetch"),
// ContextCanceled()).
const Error& ContextCanceled();   // code "context_canceled", "context canceled"
const Error& DeadlineExceeded();  // code "deadline_exceeded", "context deadline exceeded"
// True for either of the two (anywhere in the chain).
bool IsContextError(const Error& err);

namespace context_internal {
class State;
// How many context states exist (tests check that children do not leak).
size_t LiveStateCountForTesting();
// How many deadlines the process-wide timer holds.
size_t TimerQueueSizeForTesting();
}  // namespace context_internal
class Canceller;

class Context {
 public:
  // Background(): never ends.
  Context() noexcept = default;
  static Context Background() noexcept { return Context(); }

  // Ok while the context runs; afterwards the reason it ended (one of the
  // two sentinels above, or whatever the parent ended with).
  Error Err() const;
  bool Done() const;

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<SteadyTime> Deadline() const;

  // Block until the context ends or the time has come; true if it ended.
  // Background() is never done, so these then just wait the time out.
  bool Wait(SteadyDuration timeout) const;
  bool WaitUntil(SteadyTime until) const;

  // A token whose stop is requested when the context ends (by cancel, by
  // the parent ending or by the deadline). Background()'s token has
  // stop_possible() == false. Use it with std::stop_callback or
  // std::condition_variable_any's stop_token waits.
  std::stop_token StopToken() const;

 private:
  friend class Canceller;
  friend std::pair<Context, Canceller> WithDeadline(const Context&, SteadyTime);
  friend std::pair<Context, Canceller> WithCancel(const Context&);

  explicit Context(std::shared_ptr<context_internal::State> s) noexcept : s_(std::move(s)) {}

  std::shared_ptr<context_internal::State> s_;  // null: Background
};

// Ends the context it was made with. Movable, not copyable.
//   - operator()() / Cancel(): ends it with ContextCanceled() (no effect if
//     it has already ended); the canceller stays attached, so calling again
//     is harmless.
//   - Destruction, or assigning another canceller over it, cancels too:
//     leaving a scope ends the work started in it.
//   - Release(): detaches without cancelling; the context then ends only by
//     its deadline or its parent.
//   - A moved-from or default-constructed canceller does nothing.
// Cancel() may be called from any thread; moving, releasing and destroying
// one Canceller object are not synchronised with each other.
class Canceller {
 public:
  Canceller() noexcept = default;
  Canceller(Canceller&& other) noexcept : s_(std::move(other.s_)) {}
  Canceller& operator=(Canceller&& other) noexcept;
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;
  ~Canceller();

  void Cancel() const;
  void operator()() const { Cancel(); }
  void Release() noexcept { s_.reset(); }

  explicit operator bool() const noexcept { return s_ != nullptr; }

 private:
  friend std::pair<Context, Canceller> WithDeadline(const Context&, SteadyTime);
  friend std::pair<Context, Canceller> WithCancel(const Context&);
  explicit Canceller(std::shared_ptr<context_internal::State> s) noexcept : s_(std::move(s)) {}

  std::shared_ptr<context_internal::State> s_;
};

// A child of `parent` that ends when cancelled or when the parent ends. If
// the parent has already ended, so has the child, with the parent's reason.
std::pair<Context, Canceller> WithCancel(const Context& parent);
// As WithCancel, also ending with DeadlineExceeded() at `deadline` (at once
// if it has passed). The child's Deadline() is the earlier of `deadline` and
// the parent's.
std::pair<Context, Canceller> WithDeadline(const Context& parent, SteadyTime deadline);
// WithDeadline(parent, now + timeout), saturating on overflow.
std::pair<Context, Canceller> WithTimeout(const Context& parent, SteadyDuration timeout);

// now + d without overflow (clamped to the clock's range).
SteadyTime SaturatingAdd(SteadyTime t, SteadyDuration d);

}  // namespace vx
