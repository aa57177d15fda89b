// Many flows through one engine, both directions at once, every byte
// checked: 64 and 1,000 flows through "direct" (against the loopback copy)
// and "shadowsocks" (against ss-local with ss-server), with the engine's
// memory per idle and per busy flow and the threads, descriptors and
// memory left after the flows closed (flow_pairs.h).
//
//   build/release/bench/vx_bench --benchmark_filter=Load
#include <benchmark/benchmark.h>

#include "flow_pairs.h"

namespace vx::proxyengine::bench {
namespace {

// Each direction, all flows together.
constexpr std::uint64_t kBytes = std::uint64_t{1} << 30;

void BM_Load(benchmark::State& state) {
  RunPairs(state, {.member = static_cast<Member>(state.range(0)),
                   .flows = static_cast<int>(state.range(1)),
                   .up = kBytes,
                   .down = kBytes,
                   .memory = true});
}
BENCHMARK(BM_Load)
    ->ArgNames({"member", "flows"})
    ->ArgsProduct({{static_cast<int>(Member::kDirect), static_cast<int>(Member::kShadowsocks)},
                   {64, 1000}})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace vx::proxyengine::bench
