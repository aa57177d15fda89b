#include "proxyengine/relay_loop.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// A direction's buffer while bytes move, from its thread's spares; it goes
// back once the direction waits for its source with nothing held, so an
// idle flow holds none. At 64 busy flows 64 KiB moved more than 128 KiB
// did (0.76 against 0.70 of the loopback copy) in half the memory.
constexpr std::size_t kBuffer = 64 * 1024;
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
  bool lost = false;  // a registration failed: nothing would wake the flow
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
      d.begin += *n;
      if (d.begin < d.end) {
        d.wait = Wait::kWritable;
        return true;
      }
      d.begin = d.end = 0;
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
    auto n = d.from->Read(std::span<char>(d.buf.get(), kBuffer));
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
  win::UniqueHandle port;  // the flows' sockets registered; a post wakes the thread
  std::mutex mu;
  std::vector<Flow*> incoming;  // guarded by mu
  bool stopping = false;        // guarded by mu
  std::jthread thread;

  void Add(Flow* f) {
    {
      std::lock_guard lock(mu);
      incoming.push_back(f);
    }
    Wake();
  }

  void Wake() { (void)win::PostQueuedCompletionStatus(port.get(), 0, 0, nullptr); }

  static void Finish(Flow* f) {
    std::lock_guard lock(f->mu);
    f->finished = true;
    f->cv.notify_all();  // under the lock: the flow is gone once it is released
  }

  void Run() {
    std::vector<Flow*> flows;
    std::unordered_map<std::uint64_t, Flow*> by_id;
    std::uint64_t next_id = 1;
    std::vector<win::SOCK_NOTIFY_REGISTRATION> changes;
    std::array<win::OVERLAPPED_ENTRY, 256> entries;
    PageSpares spares;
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
    // The flow goes, its registrations with it (at the next wait, before
    // it waits), and its owner is let go.
    auto finish = [&](Flow* f) {
      for (std::size_t side = 0; side < 2; ++side) {
        if (f->filter[side] != 0) {
          changes.push_back({.socket = f->socket[side],
                             .completionKey = KeyOf(f->id, side),
                             .operation = win::SOCK_NOTIFY_OP_REMOVE});
        }
      }
      by_id.erase(f->id);
      Finish(f);
    };
    for (;;) {
      {
        std::lock_guard lock(mu);
        for (Flow* f : incoming) {
          f->id = next_id++;
          f->socket = {f->app.WaitSocket(), f->remote.WaitSocket()};
          by_id.emplace(f->id, f);
          flows.push_back(f);
        }
        incoming.clear();
        if (stopping && flows.empty()) return;
      }
      spares.Trim(flows.size(), std::chrono::steady_clock::now());
      bool runnable = false;
      for (Flow* f : flows) {
        runnable = runnable || f->up.wait == Wait::kRunnable || f->down.wait == Wait::kRunnable;
        update(f, 0, FilterOf(f->up, f->down));
        update(f, 1, FilterOf(f->down, f->up));
      }
      // Spares held wake the thread for their trim, even with every flow quiet.
      const win::DWORD wait =
          runnable ? 0
          : spares.empty()
              ? win::INFINITE
              : static_cast<win::DWORD>(std::chrono::milliseconds(kSparePeriod).count());
      win::UINT got = 0;
      const win::DWORD result =
          win::ProcessSocketNotifications(port.get(), changes, wait, entries, &got);
      for (const win::SOCK_NOTIFY_REGISTRATION& c : changes) {
        if (c.operation != win::SOCK_NOTIFY_OP_ENABLE || c.registrationResult == 0) continue;
        auto it = by_id.find(reinterpret_cast<std::uintptr_t>(c.completionKey) >> 1);
        if (it != by_id.end()) it->second->lost = true;
      }
      changes.clear();
      if (result != 0 && result != win::WAIT_TIMEOUT) {
        // The port itself failed: no flow can be waited on.
        for (Flow* f : flows) {
          f->app.Abort();
          f->remote.Abort();
          f->filter = {};
          finish(f);
        }
        flows.clear();
        continue;
      }
      for (win::UINT i = 0; i < got; ++i) {
        const auto key = entries[i].lpCompletionKey;
        auto it = by_id.find(key >> 1);
        if (key == 0 || it == by_id.end()) continue;  // a wake, or a flow gone
        it->second->events[key & 1] |=
            PollEventsOf(win::SocketNotificationRetrieveEvents(entries[i]));
      }
      std::size_t kept = 0;
      for (Flow* f : flows) {
        const short app_events = std::exchange(f->events[0], 0);
        const short remote_events = std::exchange(f->events[1], 0);
        const bool up = Due(f->up, app_events, remote_events);
        const bool down = Due(f->down, remote_events, app_events);
        bool over = false;
        if (f->lost || (up && !Step(f->up)) || (down && !Step(f->down))) {
          f->app.Abort();
          f->remote.Abort();
          over = true;
        } else if (up || down) {
          over = f->up.done && f->down.done;
        }
        if (over) {
          finish(f);
        } else {
          flows[kept++] = f;
        }
      }
      flows.resize(kept);
    }
  }
};

std::unique_ptr<RelayLoop> RelayLoop::Start(int threads) {
  std::unique_ptr<RelayLoop> loop(new RelayLoop());
  for (int i = 0; i < std::max(threads, 1); ++i) {
    auto w = std::make_unique<Worker>();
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
  workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->Add(&flow);
  std::unique_lock lock(flow.mu);
  flow.cv.wait(lock, [&] { return flow.finished; });
  return true;
}

}  // namespace vx::proxyengine
