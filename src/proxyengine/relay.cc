#include "proxyengine/relay.h"

#include <thread>
#include <vector>

namespace vx::proxyengine {
namespace {

// The buffer of one direction: large enough that a relay moves a loopback
// stream near the speed of a direct copy.
constexpr std::size_t kRelayBuffer = 256 * 1024;

// Copies until the end of `from`, then ends `to`'s sending side; false
// when a side failed.
bool Copy(Stream& from, Stream& to, std::atomic<std::int64_t>& counter) {
  std::vector<char> buf(kRelayBuffer);
  for (;;) {
    auto n = from.Read(buf);
    if (!n) return false;
    if (*n == 0) break;
    if (to.Write(std::span<const char>(buf.data(), *n))) return false;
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

void RelayPackets(PacketLink& app, PacketLink& remote, TrafficTotals& totals) {
  std::jthread up([&] {
    for (;;) {
      auto d = app.Receive();
      if (!d || remote.Send(*d)) break;
      totals.upload.fetch_add(static_cast<std::int64_t>(d->size()), std::memory_order_relaxed);
    }
    app.Abort();
    remote.Abort();
  });
  for (;;) {
    auto d = remote.Receive();
    if (!d || app.Send(*d)) break;
    totals.download.fetch_add(static_cast<std::int64_t>(d->size()), std::memory_order_relaxed);
  }
  app.Abort();
  remote.Abort();
}

}  // namespace vx::proxyengine
