#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vx {

const Error& ContextCanceled() {
  // Never destroyed: contexts may end during static destruction.
  static const Error* const e = new Error(MakeError("context_canceled", "context canceled"));
  return *e;
}

const Error& DeadlineExceeded() {
  static const Error* const e =
      new Error(MakeError("deadline_exceeded", "context deadline exceeded"));
  return *e;
}

bool IsContextError(const Error& err) {
  return Is(err, ContextCanceled()) || Is(err, DeadlineExceeded());
}

SteadyTime SaturatingAdd(SteadyTime t, SteadyDuration d) {
  using Rep = SteadyDuration::rep;
  const Rep tc = t.time_since_epoch().count();
  const Rep dc = d.count();
  if (dc > 0 && tc > std::numeric_limits<Rep>::max() - dc) return SteadyTime::max();
  if (dc < 0 && tc < std::numeric_limits<Rep>::min() - dc) return SteadyTime::min();
  return t + d;
}

namespace context_internal {
namespace {

std::atomic<size_t> g_live_states{0};
// Set when the timer has been destroyed at exit; trivially destructible so
// it stays readable during the rest of static destruction.
constinit std::atomic<bool> g_timer_gone{false};

}  // namespace

// The process-wide deadline timer: one thread, a queue ordered by time.
class Timer {
 public:
  using Key = std::pair<SteadyTime, uint64_t>;

  // Null once the timer has been destroyed at exit.
  static Timer* Get() {
    static Timer timer;
    return g_timer_gone.load(std::memory_order_acquire) ? nullptr : &timer;
  }

  ~Timer() {
    g_timer_gone.store(true, std::memory_order_release);
    thread_.request_stop();
    thread_.join();
  }

  Key Add(SteadyTime at, std::weak_ptr<State> state) {
    std::lock_guard lk(mu_);
    Key key{at, next_id_++};
    bool first = q_.empty() || key < q_.begin()->first;
    q_.emplace(key, std::move(state));
    if (first) cv_.notify_all();
    return key;
  }

  void Remove(const Key& key) {
    std::lock_guard lk(mu_);
    q_.erase(key);
  }

  size_t Size() {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  Timer() : thread_([this](std::stop_token st) { Run(st); }) {}

  void Run(std::stop_token st);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<Key, std::weak_ptr<State>> q_;
  uint64_t next_id_ = 1;
  std::jthread thread_;  // last: started after the rest exists
};

class State {
 public:
  State(std::shared_ptr<State> parent, std::optional<SteadyTime> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {
    g_live_states.fetch_add(1, std::memory_order_relaxed);
  }

  ~State() {
    // Unregister from the parent first (members go in reverse order: the
    // callback before parent_), then from the timer.
    parent_cb_.reset();
    LeaveTimer();
    g_live_states.fetch_sub(1, std::memory_order_relaxed);
  }

  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Ends the context with `reason` unless it has ended already. Runs the
  // stop callbacks in this thread; holds no lock while doing so.
  //
  // The reason is stored before the stop is requested, so Done() (which is
  // the stop state) implies Err(). Every caller requests the stop, also one
  // that lost a race to set the reason: when End returns, Done() holds.
  void End(const Error& reason) {
    {
      std::lock_guard lk(mu_);
      if (err_.ok()) err_ = reason;
    }
    stop_.request_stop();
    { std::lock_guard lk(mu_); }  // a waiter is either blocked or sees the stop
    cv_.notify_all();
    LeaveTimer();
  }

  Error Err() const {
    std::lock_guard lk(mu_);
    return err_;
  }
  bool Done() const { return stop_.stop_requested(); }
  const std::optional<SteadyTime>& deadline() const { return deadline_; }
  std::stop_token token() const { return stop_.get_token(); }

  bool WaitUntil(SteadyTime until) const {
    std::unique_lock lk(mu_);
    auto ended = [this] { return stop_.stop_requested(); };
    if (until == SteadyTime::max()) {
      cv_.wait(lk, ended);
      return true;
    }
    return cv_.wait_until(lk, until, ended);
  }

  void AttachToParent(const std::shared_ptr<State>& self) {
    if (parent_) parent_cb_.emplace(parent_->token(), ParentEnded{self});
  }

  void JoinTimer(const std::shared_ptr<State>& self, SteadyTime at) {
    Timer* t = Timer::Get();
    if (t == nullptr) return;
    timer_key_ = t->Add(at, self);
    in_timer_.store(true, std::memory_order_release);
    // Ended while joining: leave again rather than wait for the deadline.
    if (Done()) LeaveTimer();
  }

 private:
  struct ParentEnded {
    std::weak_ptr<State> child;
    void operator()() const noexcept {
      if (auto c = child.lock()) c->End(c->parent_->Err());
    }
  };

  void LeaveTimer() {
    if (!in_timer_.exchange(false, std::memory_order_acq_rel)) return;
    if (Timer* t = Timer::Get()) t->Remove(timer_key_);
  }

  const std::shared_ptr<State> parent_;
  const std::optional<SteadyTime> deadline_;  // effective: min(own, parent's)

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Error err_;  // guarded by mu_; set once, before stop_ is requested
  std::stop_source stop_;

  Timer::Key timer_key_{};  // written before in_timer_ is set
  std::atomic<bool> in_timer_{false};

  std::optional<std::stop_callback<ParentEnded>> parent_cb_;
};

void Timer::Run(std::stop_token st) {
  std::unique_lock lk(mu_);
  std::vector<std::weak_ptr<State>> due;
  while (!st.stop_requested()) {
    if (q_.empty()) {
      cv_.wait(lk, st, [this] { return !q_.empty(); });
      continue;
    }
    const SteadyTime first = q_.begin()->first.first;
    const SteadyTime now = SteadyClock::now();
    if (now < first) {
      cv_.wait_until(lk, st, first, [&] { return q_.empty() || q_.begin()->first.first < first; });
      continue;
    }
    while (!q_.empty() && q_.begin()->first.first <= now) {
      due.push_back(std::move(q_.begin()->second));
      q_.erase(q_.begin());
    }
    lk.unlock();
    for (auto& w : due) {
      // The state may be gone already; if it is not, ending it runs its stop
      // callbacks here, without the timer's lock.
      if (auto s = w.lock()) s->End(DeadlineExceeded());
    }
    due.clear();
    lk.lock();
  }
}

size_t LiveStateCountForTesting() { return g_live_states.load(); }

size_t TimerQueueSizeForTesting() {
  Timer* t = Timer::Get();
  return t ? t->Size() : 0;
}

}  // namespace context_internal

using context_internal::State;

Error Context::Err() const { return s_ ? s_->Err() : Error(); }

bool Context::Done() const { return s_ && s_->Done(); }

std::optional<SteadyTime> Context::Deadline() const { return s_ ? s_->deadline() : std::nullopt; }

bool Context::Wait(SteadyDuration timeout) const {
  return WaitUntil(SaturatingAdd(SteadyClock::now(), timeout));
}

bool Context::WaitUntil(SteadyTime until) const {
  if (!s_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  return s_->WaitUntil(until);
}

std::stop_token Context::StopToken() const { return s_ ? s_->token() : std::stop_token(); }

Canceller& Canceller::operator=(Canceller&& other) noexcept {
  if (this != &other) {
    Cancel();
    s_ = std::move(other.s_);
  }
  return *this;
}

Canceller::~Canceller() { Cancel(); }

void Canceller::Cancel() const {
  if (s_) s_->End(ContextCanceled());
}

std::pair<Context, Canceller> WithCancel(const Context& parent) {
  auto s = std::make_shared<State>(parent.s_, parent.Deadline());
  s->AttachToParent(s);
  return {Context(s), Canceller(s)};
}

std::pair<Context, Canceller> WithDeadline(const Context& parent, SteadyTime deadline) {
  const std::optional<SteadyTime> parent_deadline = parent.Deadline();
  const bool own = !parent_deadline || deadline < *parent_deadline;
  auto s = std::make_shared<State>(parent.s_, own ? deadline : parent_deadline);
  s->AttachToParent(s);  // an ended parent ends the child here, first
  // A parent deadline no later than ours ends us through the parent.
  // SteadyTime::max() (a saturated timeout) never comes: no timer entry.
  if (own && !s->Done()) {
    if (SteadyClock::now() >= deadline) {
      s->End(DeadlineExceeded());
    } else if (deadline != SteadyTime::max()) {
      s->JoinTimer(s, deadline);
    }
  }
  return {Context(s), Canceller(s)};
}

std::pair<Context, Canceller> WithTimeout(const Context& parent, SteadyDuration timeout) {
  return WithDeadline(parent, SaturatingAdd(SteadyClock::now(), timeout));
}

}  // namespace vx
