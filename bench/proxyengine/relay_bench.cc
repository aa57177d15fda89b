// How fast the engine relays downloads, against each member's own peer
// reached directly on the host, at 1, 8 and 64 flows: the loopback copy
// for "direct", microsocks, tinyproxy, and ss-local with ss-server for
// "shadowsocks" (with the CPU each spends per byte), and what every byte
// costs in all the processes either side uses ("all_cpu_ratio"). Pairs of
// runs in one iteration, their order alternated (flow_pairs.h).
//
//   build/release/bench/vx_bench --benchmark_filter=Relay
#include <benchmark/benchmark.h>

#include "flow_pairs.h"

namespace vx::proxyengine::bench {
namespace {

constexpr std::uint64_t kBytes = std::uint64_t{1} << 30;

void BM_Relay(benchmark::State& state) {
  RunPairs(state, {.member = static_cast<Member>(state.range(0)),
                   .flows = static_cast<int>(state.range(1)),
                   .down = kBytes});
}
BENCHMARK(BM_Relay)
    ->ArgNames({"member", "flows"})
    ->ArgsProduct({{static_cast<int>(Member::kDirect), static_cast<int>(Member::kSocks),
                    static_cast<int>(Member::kHttp), static_cast<int>(Member::kShadowsocks)},
                   {1, 8, 64}})
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace vx::proxyengine::bench
