#include "proxyengine/relay.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vx::proxyengine {
namespace {

// The buffer of one direction, allocated once per flow and never cleared.
// (Flows whose streams have sockets go through the relay loop instead.)
constexpr std::size_t kRelayBuffer = 256 * 1024;

// Copies until the end of `from`, then ends `to`'s sending side; false
// when a side failed.
bool Copy(Stream& from, Stream& to, std::atomic<std::int64_t>& counter) {
  auto buf = std::make_unique_for_overwrite<char[]>(kRelayBuffer);
  // Whole units of the destination, so that a full read leaves no short
  // frame behind it.
  const std::size_t size = WholeUnits(kRelayBuffer, to.WriteUnit());
  for (;;) {
    auto n = from.Read(std::span<char>(buf.get(), size));
    if (!n) return false;
    if (*n == 0) break;
    if (to.Write(std::span<const char>(buf.get(), *n))) return false;
    counter.fetch_add(static_cast<std::int64_t>(*n), std::memory_order_relaxed);
  }
  to.CloseWrite();
  return true;
}

}  // namespace

void RelayStream(Stream& app, Stream& remote, TrafficTotals& totals) {
  std::jthread up([&] {
    if (!Copy(app, remote, totals.upload)) {
      app.Abort();
      remote.Abort();
    }
  });
  if (!Copy(remote, app, totals.download)) {
    app.Abort();
    remote.Abort();
  }
}

void RelayPackets(PacketLink& app, PacketLink* remote, TrafficTotals& totals,
                  std::chrono::milliseconds idle) {
  std::atomic<std::uint64_t> moved{0};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto finish = [&] {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    app.Abort();
    if (remote != nullptr) remote->Abort();
  };
  auto copy = [&](PacketLink& from, PacketLink* to, std::atomic<std::int64_t>& counter) {
    for (;;) {
      auto d = from.Receive();
      if (!d) break;
      moved.fetch_add(1, std::memory_order_relaxed);
      if (to == nullptr) continue;
      if (to->Send(*d)) break;
      counter.fetch_add(static_cast<std::int64_t>(d->size()), std::memory_order_relaxed);
    }
    finish();
  };
  std::jthread up([&] { copy(app, remote, totals.upload); });
  std::jthread down;
  if (remote != nullptr) down = std::jthread([&] { copy(*remote, &app, totals.download); });
  std::unique_lock lock(mu);
  std::uint64_t seen = moved.load();
  while (!cv.wait_for(lock, idle, [&] { return done; })) {
    std::uint64_t now = moved.load();
    if (now == seen) {
      lock.unlock();
      finish();
      lock.lock();
      break;
    }
    seen = now;
  }
}

}  // namespace vx::proxyengine
