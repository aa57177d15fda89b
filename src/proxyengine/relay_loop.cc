#include "proxyengine/relay_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

#include "proxyengine/page_buffer.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/ioapiset.h"
#include "win/wait.h"
#include "win/winsock.h"

namespace vx::proxyengine {
namespace {

// A direction's buffer while it holds bytes, from its thread's spares; it
// goes back as soon as the destination has taken them all, so a flow
// holds one only while its destination is full. Each read and send is a
// system call whatever its size: at 64 busy direct flows 64 KiB buffers
// moved 0.37-0.45 of the loopback copy, 128 KiB 0.57-0.62.
constexpr std::size_t kBuffer = 128 * 1024;
// How long a thread whose flows are all quiet waits before it looks at
// its spare buffers again (page_buffer.h).
constexpr std::chrono::seconds kSparePeriod{1};
// Reads one direction makes before the thread turns to its other flows.
constexpr int kReadsPerTurn = 8;
constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

enum class Wait { kRunnable, kReadable, kWritable, kNothing };

// One direction of a flow. What was read waits in its buffer until `to`
// has taken it all; the next read fills the buffer afresh.
struct Direction {
  Stream* from = nullptr;
  Stream* to = nullptr;
  std::atomic<std::int64_t>* counter = nullptr;
  PageBuffer buf;
  std::size_t begin = 0, end = 0;
  bool drained = false;  // `from` had nothing more after its last read
  bool ended = false;    // `from` has ended
  bool done = false;     // and `to` has been told
  std::uint64_t moved = 0;
  Wait wait = Wait::kRunnable;
};

struct Flow {
  Flow(Stream& app, Stream& remote, TrafficTotals& totals)
      : app(app),
        remote(remote),
        up{.from = &app, .to = &remote, .counter = &totals.upload},
        down{.from = &remote, .to = &app, .counter = &totals.download} {}

  Stream& app;
  Stream& remote;
  Direction up, down;
  // Its thread's: the flow's number on the thread's port, and for the app
  // side [0] and the remote side [1] the socket registered, the filter it
  // was registered with, and what the last wait reported (WSAPoll's bits).
  std::uint64_t id = 0;
  std::array<win::SOCKET, 2> socket{};
  std::array<std::uint16_t, 2> filter{};
  std::array<short, 2> events{};
  bool lost = false;           // a registration failed: nothing would wake the flow
  bool queued = false;         // in its thread's list of flows to step
  std::uint64_t moved_in = 0;  // the last window of its thread in which bytes moved
  std::uint64_t moved() const { return up.moved + down.moved; }
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};

// Moves what can go without waiting and says what the direction waits
// for; false when a side failed.
bool Step(Direction& d) {
  for (int reads = 0;;) {
    if (d.done) {
      d.wait = Wait::kNothing;
      return true;
    }
    auto waiting = d.to->Flush();
    if (!waiting) return false;
    if (*waiting) {
      d.wait = Wait::kWritable;
      return true;
    }
    if (d.begin < d.end) {
      auto n = d.to->WriteSome(std::span<const char>(d.buf.get() + d.begin, d.end - d.begin));
      if (!n) return false;
      d.counter->fetch_add(static_cast<std::int64_t>(*n), std::memory_order_relaxed);
      d.moved += *n;
      d.begin += *n;
      if (d.begin < d.end) {
        d.wait = Wait::kWritable;
        return true;
      }
      // Emptied: the buffer goes back to the thread for whichever flow
      // reads next, so a busy flow holds one only while its destination
      // is full.
      d.begin = d.end = 0;
      d.buf.reset();
      continue;
    }
    if (d.ended) {
      d.buf.reset();
      d.to->CloseWrite();
      d.done = true;
      continue;
    }
    if (d.drained) {
      // A read now would only fail for want of bytes: wait for them.
      d.drained = false;
      d.buf.reset();
      d.wait = Wait::kReadable;
      return true;
    }
    if (reads++ == kReadsPerTurn) {
      d.wait = Wait::kRunnable;
      return true;
    }
    if (!d.buf) d.buf = PageBuffer::Allocate(kBuffer);
    if (!d.buf) return false;
    // Whole units of the destination: a full buffer would otherwise leave
    // a shadowsocks stream eight chunks and a chunk of eight bytes.
    auto n = d.from->Read(std::span<char>(d.buf.get(), WholeUnits(kBuffer, d.to->WriteUnit())));
    if (!n) {
      if (!IsWouldBlock(n.error())) return false;
      d.buf.reset();
      d.wait = Wait::kReadable;
      return true;
    }
    if (*n == 0) {
      d.ended = true;
      continue;
    }
    d.end = *n;
    d.drained = d.from->Drained();
  }
}

// Whether what `d` waits for came, given the poll's answer for its source
// and its destination. A direction whose wait was not answered is left
// alone: stepping it would only cost a read or a send that fails at once.
// A failure on either socket steps it all the same.
bool Due(const Direction& d, short from_events, short to_events) {
  constexpr short kFailed = win::POLLERR | win::POLLHUP | win::POLLNVAL;
  switch (d.wait) {
    case Wait::kRunnable:
      return true;
    case Wait::kReadable:
      return ((from_events & win::POLLRDNORM) | ((from_events | to_events) & kFailed)) != 0;
    case Wait::kWritable:
      return ((to_events & win::POLLWRNORM) | ((from_events | to_events) & kFailed)) != 0;
    case Wait::kNothing:
      return false;
  }
  return true;
}

// What a socket's registration asks for, given the direction reading from
// it and the one writing to it.
std::uint16_t FilterOf(const Direction& reading, const Direction& writing) {
  return static_cast<std::uint16_t>(
      win::SOCK_NOTIFY_REGISTER_EVENT_HANGUP |
      (reading.wait == Wait::kReadable ? win::SOCK_NOTIFY_REGISTER_EVENT_IN : 0) |
      (writing.wait == Wait::kWritable ? win::SOCK_NOTIFY_REGISTER_EVENT_OUT : 0));
}

// A notification's events as WSAPoll reports them; a socket whose
// registration went (closed under the flow) reads as WSAPoll's closed one.
short PollEventsOf(std::uint32_t events) {
  return static_cast<short>(((events & win::SOCK_NOTIFY_EVENT_IN) != 0 ? win::POLLRDNORM : 0) |
                            ((events & win::SOCK_NOTIFY_EVENT_OUT) != 0 ? win::POLLWRNORM : 0) |
                            ((events & win::SOCK_NOTIFY_EVENT_HANGUP) != 0 ? win::POLLHUP : 0) |
                            ((events & win::SOCK_NOTIFY_EVENT_ERR) != 0 ? win::POLLERR : 0) |
                            ((events & win::SOCK_NOTIFY_EVENT_REMOVE) != 0 ? win::POLLNVAL : 0));
}

// A registration's key: the flow's number and its side. Numbers are not
// used again, so a late notification for a flow that is gone finds none.
void* KeyOf(std::uint64_t id, std::size_t side) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id << 1 | side));
}

}  // namespace

struct RelayLoop::Worker {
  using Clock = std::chrono::steady_clock;

  RelayLoop* loop = nullptr;
  std::size_t index = 0;
  win::UniqueHandle port;  // the flows' sockets registered; a post wakes the thread
  std::mutex mu;
  std::vector<Flow*> incoming;  // guarded by mu
  bool stopping = false;        // guarded by mu
  // What the other threads and the placement read (RelayThreadLoad): the
  // end of the last window that saturated it, the flows it carries, its
  // last window's load, and whether a hand-over chose it.
  std::atomic<Clock::rep> saturated_at{kNever};
  std::atomic<std::size_t> carried{0};
  std::atomic<int> busy_permille{0};
  std::atomic<bool> claimed{false};
  std::jthread thread;

  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min() / 2;

  RelayThreadLoad Load(Clock::time_point now) const {
    const auto window = std::chrono::duration_cast<Clock::duration>(kRelayWindow);
    return {
        .saturated = now.time_since_epoch().count() - saturated_at.load(std::memory_order_relaxed) <
                     2 * window.count(),
        .claimed = claimed.load(std::memory_order_relaxed),
        .carried = carried.load(std::memory_order_relaxed),
        .busy_permille = busy_permille.load(std::memory_order_relaxed)};
  }

  void Add(std::span<Flow* const> flows) {
    {
      std::lock_guard lock(mu);
      incoming.insert(incoming.end(), flows.begin(), flows.end());
    }
    carried.fetch_add(flows.size(), std::memory_order_relaxed);
    Wake();
  }

  void Wake() { (void)win::PostQueuedCompletionStatus(port.get(), 0, 0, nullptr); }

  static void Finish(Flow* f) {
    std::lock_guard lock(f->mu);
    f->finished = true;
    f->cv.notify_all();  // under the lock: the flow is gone once it is released
  }

  void Run();
};

void RelayLoop::Worker::Run() {
  std::unordered_map<std::uint64_t, Flow*> by_id;  // every flow this thread carries
  std::uint64_t next_id = 1;
  // The flows to step this turn: runnable, or their wait was answered.
  std::vector<Flow*> due, next_due;
  std::vector<win::SOCK_NOTIFY_REGISTRATION> changes;
  std::array<win::OVERLAPPED_ENTRY, 256> entries;
  PageSpares spares;
  std::uint64_t window = 1;  // flows that moved bytes in it carry its number
  Clock::time_point window_start = Clock::now();
  RelayWindow last;
  int calm = 0;  // calm windows in a row
  auto queue = [](std::vector<Flow*>& list, Flow* f) {
    if (f->queued) return;
    f->queued = true;
    list.push_back(f);
  };
  // Registers what side `side` of `f` waits for, when that changed.
  auto update = [&](Flow* f, std::size_t side, std::uint16_t filter) {
    if (f->filter[side] == filter) return;
    f->filter[side] = filter;
    changes.push_back(
        {.socket = f->socket[side],
         .completionKey = KeyOf(f->id, side),
         .eventFilter = filter,
         .operation = win::SOCK_NOTIFY_OP_ENABLE,
         .triggerFlags = win::SOCK_NOTIFY_TRIGGER_PERSISTENT | win::SOCK_NOTIFY_TRIGGER_LEVEL});
  };
  // The flow leaves this thread, its registrations with it (at the next
  // call on the port).
  auto leave = [&](Flow* f) {
    for (std::size_t side = 0; side < 2; ++side) {
      if (f->filter[side] != 0) {
        changes.push_back({.socket = f->socket[side],
                           .completionKey = KeyOf(f->id, side),
                           .operation = win::SOCK_NOTIFY_OP_REMOVE});
      }
    }
    f->filter = {};
    f->events = {};
    f->queued = false;
    by_id.erase(f->id);
    carried.fetch_sub(1, std::memory_order_relaxed);
  };
  // Hands `given[i]` to `to[i]` once no flow of them is registered here;
  // whatever a flow waited for is asked again on its new thread.
  auto hand_over = [&](std::span<Worker* const> to, std::vector<std::vector<Flow*>>& given) {
    for (const std::vector<Flow*>& flows : given) {
      for (Flow* f : flows) {
        leave(f);
        for (Direction* d : {&f->up, &f->down}) {
          if (d->wait != Wait::kNothing) d->wait = Wait::kRunnable;
        }
      }
    }
    std::erase_if(due, [](const Flow* f) { return !f->queued; });
    (void)win::ProcessSocketNotifications(port.get(), changes, 0, {}, nullptr);
    changes.clear();
    for (std::size_t i = 0; i < to.size(); ++i) {
      if (given[i].empty()) {
        to[i]->claimed.store(false, std::memory_order_relaxed);
      } else {
        to[i]->Add(given[i]);
      }
    }
  };
  // Deals the flows that moved bytes in the window round this thread and
  // as many threads with time to spare, so that each keeps about as many.
  auto spread = [&] {
    std::vector<Flow*> moving;
    for (auto& [id, f] : by_id) {
      if (f->moved_in == window) moving.push_back(f);
    }
    if (moving.size() < 2) return;
    std::vector<Worker*> to;
    for (std::size_t i : SpreadTargets(loop->Loads(), index)) {
      if (to.size() + 1 == moving.size()) break;
      if (loop->Claim(i)) to.push_back(loop->workers_[i].get());
    }
    if (to.empty()) return;
    std::vector<std::vector<Flow*>> given(to.size());
    for (std::size_t i = 0; i < moving.size(); ++i) {
      // The first of every round stays.
      if (const std::size_t slot = i % (to.size() + 1); slot != 0) {
        given[slot - 1].push_back(moving[i]);
      }
    }
    hand_over(to, given);
  };
  // Hands every flow to a thread before this one that can take them.
  auto merge = [&] {
    const auto target = MergeTarget(loop->Loads(), index);
    if (!target || !loop->Claim(*target)) return;
    Worker* to = loop->workers_[*target].get();
    std::vector<std::vector<Flow*>> given(1);
    for (auto& [id, f] : by_id) given[0].push_back(f);
    hand_over(std::span(&to, 1), given);
  };
  for (;;) {
    {
      std::lock_guard lock(mu);
      for (Flow* f : incoming) {
        f->id = next_id++;
        f->socket = {f->app.WaitSocket(), f->remote.WaitSocket()};
        by_id.emplace(f->id, f);
        queue(due, f);
      }
      if (!incoming.empty()) claimed.store(false, std::memory_order_relaxed);
      incoming.clear();
      if (stopping && by_id.empty()) return;
    }
    Clock::time_point now = Clock::now();
    spares.Trim(by_id.size(), now);
    // Spares held wake the thread for their trim, even with every flow quiet.
    const win::DWORD wait =
        !due.empty()     ? 0
        : spares.empty() ? win::INFINITE
                         : static_cast<win::DWORD>(std::chrono::milliseconds(kSparePeriod).count());
    if (wait == win::INFINITE) {
      saturated_at.store(kNever, std::memory_order_relaxed);
      busy_permille.store(0, std::memory_order_relaxed);
    }
    win::UINT got = 0;
    const win::DWORD result =
        win::ProcessSocketNotifications(port.get(), changes, wait, entries, &got);
    if (wait != 0) {
      const Clock::time_point woke = Clock::now();
      last.slept += woke - now;
      now = woke;
    }
    for (const win::SOCK_NOTIFY_REGISTRATION& c : changes) {
      if (c.operation != win::SOCK_NOTIFY_OP_ENABLE || c.registrationResult == 0) continue;
      auto it = by_id.find(reinterpret_cast<std::uintptr_t>(c.completionKey) >> 1);
      if (it == by_id.end()) continue;
      // Nothing would wake it: it ends at this turn.
      it->second->lost = true;
      queue(due, it->second);
    }
    changes.clear();
    if (result != 0 && result != win::WAIT_TIMEOUT) {
      // The port itself failed: no flow can be waited on.
      for (auto& [id, f] : by_id) {
        f->app.Abort();
        f->remote.Abort();
        Finish(f);
      }
      carried.fetch_sub(by_id.size(), std::memory_order_relaxed);
      by_id.clear();
      due.clear();
      continue;
    }
    // Before the flows are stepped: those handed over are then stepped
    // only by their new thread.
    if (last.elapsed = now - window_start; last.elapsed >= kRelayWindow) {
      busy_permille.store(BusyPermille(last), std::memory_order_relaxed);
      const RelayVerdict verdict = JudgeWindow(last);
      calm = verdict == RelayVerdict::kCalm ? calm + 1 : 0;
      if (verdict == RelayVerdict::kSaturated) {
        saturated_at.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        spread();
      } else if (calm >= kRelayCalmWindows && !by_id.empty()) {
        calm = 0;
        merge();
      }
      ++window;
      window_start = now;
      last = {};
    }
    for (win::UINT i = 0; i < got; ++i) {
      const auto key = entries[i].lpCompletionKey;
      auto it = by_id.find(key >> 1);
      if (key == 0 || it == by_id.end()) continue;  // a wake, or a flow gone
      it->second->events[key & 1] |=
          PollEventsOf(win::SocketNotificationRetrieveEvents(entries[i]));
      queue(due, it->second);
    }
    for (Flow* f : due) {
      f->queued = false;
      const short app_events = std::exchange(f->events[0], 0);
      const short remote_events = std::exchange(f->events[1], 0);
      const bool up = Due(f->up, app_events, remote_events);
      const bool down = Due(f->down, remote_events, app_events);
      const std::uint64_t before = f->moved();
      bool over = false;
      if (f->lost || (up && !Step(f->up)) || (down && !Step(f->down))) {
        f->app.Abort();
        f->remote.Abort();
        over = true;
      } else if (up || down) {
        over = f->up.done && f->down.done;
      }
      if (over) {
        leave(f);
        Finish(f);
        continue;
      }
      if (f->moved() != before) f->moved_in = window;
      update(f, 0, FilterOf(f->up, f->down));
      update(f, 1, FilterOf(f->down, f->up));
      if (f->up.wait == Wait::kRunnable || f->down.wait == Wait::kRunnable) queue(next_due, f);
    }
    ++last.turns;
    if (!next_due.empty()) ++last.backlogged;
    due.swap(next_due);
    next_due.clear();
  }
}

std::vector<RelayThreadLoad> RelayLoop::Loads() const {
  const auto now = Worker::Clock::now();
  std::vector<RelayThreadLoad> loads;
  loads.reserve(workers_.size());
  for (const auto& w : workers_) loads.push_back(w->Load(now));
  return loads;
}

std::vector<std::size_t> RelayLoop::Carried() const {
  std::vector<std::size_t> carried;
  for (const auto& w : workers_) carried.push_back(w->carried.load(std::memory_order_relaxed));
  return carried;
}

bool RelayLoop::Claim(std::size_t index) const {
  bool expected = false;
  return workers_[index]->claimed.compare_exchange_strong(expected, true);
}

std::unique_ptr<RelayLoop> RelayLoop::Start(int threads) {
  std::unique_ptr<RelayLoop> loop(new RelayLoop());
  for (int i = 0; i < std::max(threads, 1); ++i) {
    auto w = std::make_unique<Worker>();
    w->loop = loop.get();
    w->index = loop->workers_.size();
    auto port = win::CreateIoCompletionPort(win::INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (!port.ok()) return nullptr;
    w->port = win::UniqueHandle(port.value);
    loop->workers_.push_back(std::move(w));
  }
  for (auto& w : loop->workers_) w->thread = std::jthread([w = w.get()] { w->Run(); });
  return loop;
}

RelayLoop::~RelayLoop() {
  for (auto& w : workers_) {
    {
      std::lock_guard lock(w->mu);
      w->stopping = true;
    }
    w->Wake();
    w->thread = {};
  }
}

bool RelayLoop::Relay(Stream& app, Stream& remote, TrafficTotals& totals) {
  if (app.WaitSocket() == kNoSocket || remote.WaitSocket() == kNoSocket) return false;
  Flow flow(app, remote, totals);
  if (app.SetNonBlocking() || remote.SetNonBlocking()) {
    // Neither can be relayed waiting any more.
    app.Abort();
    remote.Abort();
    return true;
  }
  Flow* f = &flow;
  workers_[PlaceFlow(Loads())]->Add(std::span(&f, 1));
  std::unique_lock lock(flow.mu);
  flow.cv.wait(lock, [&] { return flow.finished; });
  return true;
}

}  // namespace vx::proxyengine
