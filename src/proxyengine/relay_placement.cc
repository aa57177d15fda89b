#include "proxyengine/relay_placement.h"

#include <algorithm>

namespace vx::proxyengine {
namespace {

// Under a tenth of the window spent waiting: no time to spare.
constexpr int kSaturatedPermille = 900;
// Waiting most of the time.
constexpr int kCalmPermille = 300;
// Two threads merge only when together they stay this far below a whole
// thread, so that the merged one does not saturate and spread again.
constexpr int kMergedPermille = 700;

}  // namespace

int BusyPermille(const RelayWindow& w) {
  if (w.elapsed <= std::chrono::nanoseconds::zero()) return 0;
  const auto slept = std::clamp(w.slept, std::chrono::nanoseconds::zero(), w.elapsed);
  return static_cast<int>(1000 - slept * 1000 / w.elapsed);
}

RelayVerdict JudgeWindow(const RelayWindow& w) {
  const int busy = BusyPermille(w);
  // Busy alone is not enough: flows paced by their peers can keep a
  // thread busy, but each turn moves all they have; only a thread that
  // leaves bytes behind in most turns holds flows back.
  if (busy >= kSaturatedPermille && w.backlogged * 2 >= w.turns && w.turns > 0) {
    return RelayVerdict::kSaturated;
  }
  return busy < kCalmPermille ? RelayVerdict::kCalm : RelayVerdict::kKeep;
}

std::size_t PlaceFlow(std::span<const RelayThreadLoad> threads) {
  std::size_t fewest = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!threads[i].saturated) return i;
    if (threads[i].carried < threads[fewest].carried) fewest = i;
  }
  return fewest;
}

std::vector<std::size_t> SpreadTargets(std::span<const RelayThreadLoad> threads, std::size_t from) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (i != from && !threads[i].saturated && !threads[i].claimed) out.push_back(i);
  }
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
    return threads[a].carried < threads[b].carried;
  });
  return out;
}

std::optional<std::size_t> MergeTarget(std::span<const RelayThreadLoad> threads, std::size_t from) {
  if (from >= threads.size()) return std::nullopt;
  const int mine = threads[from].busy_permille;
  for (std::size_t i = 0; i < from; ++i) {
    const RelayThreadLoad& t = threads[i];
    if (!t.saturated && !t.claimed && t.busy_permille + mine < kMergedPermille) return i;
  }
  return std::nullopt;
}

}  // namespace vx::proxyengine
