#include "proxyengine/relay_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "proxyengine/page_buffer.h"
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

short EventsOf(const Direction& reading, const Direction& writing) {
  return static_cast<short>((reading.wait == Wait::kReadable ? win::POLLRDNORM : 0) |
                            (writing.wait == Wait::kWritable ? win::POLLWRNORM : 0));
}

// A connected pair of loopback sockets, both non-blocking: a byte sent on
// `out` wakes a thread waiting on `in`.
bool WakePair(win::UniqueSocket* in, win::UniqueSocket* out) {
  auto listener = win::WSASocketW(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP, nullptr, 0, 0);
  if (!listener.ok()) return false;
  win::UniqueSocket l(listener.value);
  if (win::bind(l.get(), win::Ipv4SocketAddress({127, 0, 0, 1}, 0)) != 0 ||
      win::listen(l.get(), 1) != 0) {
    return false;
  }
  auto name = win::getsockname(l.get());
  auto s = win::WSASocketW(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP, nullptr, 0, 0);
  if (!name.ok() || !s.ok()) return false;
  *out = win::UniqueSocket(s.value);
  if (win::connect(out->get(), name.value) != 0) return false;
  auto taken = win::accept(l.get(), nullptr);
  if (!taken.ok()) return false;
  *in = win::UniqueSocket(taken.value);
  win::ULONG on = 1;
  return win::ioctlsocket(in->get(), win::FIONBIO, &on) == 0 &&
         win::ioctlsocket(out->get(), win::FIONBIO, &on) == 0;
}

}  // namespace

struct RelayLoop::Worker {
  win::UniqueSocket wake_in, wake_out;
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

  void Wake() {
    const char c = 0;
    (void)win::send(wake_out.get(), &c, 1, 0);  // one already waiting is as good
  }

  static void Finish(Flow* f) {
    std::lock_guard lock(f->mu);
    f->finished = true;
    f->cv.notify_all();  // under the lock: the flow is gone once it is released
  }

  void Run() {
    std::vector<Flow*> flows;
    std::vector<win::WSAPOLLFD> fds;
    PageSpares spares;
    for (;;) {
      {
        std::lock_guard lock(mu);
        flows.insert(flows.end(), incoming.begin(), incoming.end());
        incoming.clear();
        if (stopping && flows.empty()) return;
      }
      spares.Trim(flows.size(), std::chrono::steady_clock::now());
      bool runnable = false;
      fds.assign(1, {.fd = wake_in.get(), .events = win::POLLRDNORM});
      for (Flow* f : flows) {
        runnable = runnable || f->up.wait == Wait::kRunnable || f->down.wait == Wait::kRunnable;
        fds.push_back({.fd = f->app.WaitSocket(), .events = EventsOf(f->up, f->down)});
        fds.push_back({.fd = f->remote.WaitSocket(), .events = EventsOf(f->down, f->up)});
      }
      // Spares held wake the thread for their trim, even with every flow quiet.
      const int wait = runnable ? 0
                       : spares.empty()
                           ? -1
                           : static_cast<int>(std::chrono::milliseconds(kSparePeriod).count());
      auto polled = win::WSAPoll(fds, wait);
      if (!polled.ok()) {
        // Only a malformed set fails; no flow can be waited on.
        for (Flow* f : flows) {
          f->app.Abort();
          f->remote.Abort();
          Finish(f);
        }
        flows.clear();
        continue;
      }
      if (fds[0].revents != 0) {
        char drain[64];
        while (win::recv(wake_in.get(), drain, sizeof drain, 0).value > 0) {
        }
      }
      std::size_t kept = 0;
      for (std::size_t i = 0; i < flows.size(); ++i) {
        Flow* f = flows[i];
        const short app_events = fds[1 + 2 * i].revents;
        const short remote_events = fds[2 + 2 * i].revents;
        const bool up = Due(f->up, app_events, remote_events);
        const bool down = Due(f->down, remote_events, app_events);
        bool over = false;
        if (up || down) {
          if ((up && !Step(f->up)) || (down && !Step(f->down))) {
            f->app.Abort();
            f->remote.Abort();
            over = true;
          } else {
            over = f->up.done && f->down.done;
          }
        }
        if (over) {
          Finish(f);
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
    if (!WakePair(&w->wake_in, &w->wake_out)) return nullptr;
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
