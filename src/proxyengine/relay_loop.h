// Relays many flows on a few threads. Each thread waits on the sockets of
// all its flows at once (registered with its completion port, so a wait
// costs what is ready rather than every socket) and moves, for every flow
// that is ready, as much as can go without waiting: one blocked thread per
// direction per flow would cost a wake-up for every read and write, which
// is what limits a relay of many flows. A direction holds a buffer only
// while bytes move, so an idle flow holds none. Flows are packed onto as
// few threads as keep up with them (relay_placement.h).
#pragma once

#include <memory>
#include <vector>

#include "proxyengine/relay_placement.h"
#include "proxyengine/stream.h"
#include "proxyengine/traffic.h"

namespace vx::proxyengine {

class RelayLoop {
 public:
  // Null when the threads or their completion ports cannot be had.
  static std::unique_ptr<RelayLoop> Start(int threads);
  ~RelayLoop();  // after every Relay has returned
  RelayLoop(const RelayLoop&) = delete;
  RelayLoop& operator=(const RelayLoop&) = delete;

  // As RelayStream: returns once both directions are done, either side
  // failing aborting both. False, with nothing done, for streams that
  // cannot be driven without waiting.
  bool Relay(Stream& app, Stream& remote, TrafficTotals& totals);

  // The flows each thread carries at this moment.
  std::vector<std::size_t> Carried() const;

  struct Worker;

 private:
  RelayLoop() = default;
  // Every thread's load as the others see it.
  std::vector<RelayThreadLoad> Loads() const;
  // Claims the thread a hand-over chose: false when another claimed it
  // first.
  bool Claim(std::size_t index) const;

  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace vx::proxyengine
