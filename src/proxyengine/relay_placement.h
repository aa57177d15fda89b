// Which relay thread carries which flows: the decisions of the relay loop
// (relay_loop.h), apart from the threads that act on them.
//
// Flows are packed onto as few threads as keep up with them. Every few
// milliseconds a thread looks back at its last window: one that had no
// time to wait while flows still had more to move than a turn takes is
// saturated, and spreads its moving flows over threads that had time; one
// that waited most of the time for long is calm, and hands its flows to a
// thread before it in the list that can take them. A new flow goes to the
// first thread that is not saturated. Flows paced by their peer then share
// a thread that wakes once for many of them; flows that could each use a
// processor spread out within a window or two.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vx::proxyengine {

// How often a thread looks back.
inline constexpr std::chrono::milliseconds kRelayWindow{5};
// Windows in a row below the calm load before a thread hands its flows on.
inline constexpr int kRelayCalmWindows = 20;

// A thread's last window.
struct RelayWindow {
  std::chrono::nanoseconds elapsed{};
  std::chrono::nanoseconds slept{};  // blocked in its waits
  int turns = 0;
  int backlogged = 0;  // turns that left a flow with more to move than a turn takes
};

// Thousandths of the window the thread did not wait.
int BusyPermille(const RelayWindow& w);

enum class RelayVerdict {
  kKeep,       // neither
  kSaturated,  // spread its moving flows
  kCalm,       // counts toward handing its flows on
};
RelayVerdict JudgeWindow(const RelayWindow& w);

// A thread as the others see it.
struct RelayThreadLoad {
  bool saturated = false;  // in one of its last two windows
  bool claimed = false;    // chosen by a thread handing flows over, not yet taken
  std::size_t carried = 0;
  int busy_permille = 0;  // its last window's
};

// Where a new flow goes: the first thread that is not saturated, or the
// one carrying the fewest when all are.
std::size_t PlaceFlow(std::span<const RelayThreadLoad> threads);

// Threads `from` may spread to, best first: those not saturated nor
// claimed, the fewest carried first.
std::vector<std::size_t> SpreadTargets(std::span<const RelayThreadLoad> threads, std::size_t from);

// The thread a calm `from` hands all its flows to: the first one before
// it, not saturated nor claimed, whose load and its own stay well below a
// whole thread's. None for the first thread.
std::optional<std::size_t> MergeTarget(std::span<const RelayThreadLoad> threads, std::size_t from);

}  // namespace vx::proxyengine
